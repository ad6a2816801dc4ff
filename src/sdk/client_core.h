// The clients with their areas only declared: Client (and the cloud back-ends' AwsGatewayClient
// and FoundryClient), the beta root and NewClient with the options it takes, and ApiError, which
// any call's failure may carry. A program includes besides it the header of each area it calls
// (sdk/messages.h, sdk/models.h, ...), which every area header does for it, or sdk/client.h for
// every area at once.
#ifndef KIV_SDK_CLIENT_CORE_H_
#define KIV_SDK_CLIENT_CORE_H_

#include <kiv/sdk/api_error.h>  // IWYU pragma: export
#include <kiv/sdk/client_base.h>
#include <kiv/sdk/clients.h>
#include <kiv/sdk/options.h>  // IWYU pragma: export

namespace kiv::sdk {

// The client over NewClientOptions(options), over the process's environment. Never fails: a bad
// option fails each call that applies it.
Client NewClient(RequestOptions options = {});
// The same over `env` (the command line's run, tests).
Client NewClient(RequestOptions options, const base::Environment& env);

}  // namespace kiv::sdk

#endif  // KIV_SDK_CLIENT_CORE_H_
