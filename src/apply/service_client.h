// The engine's Client over the service: each kind's reads and writes go through the operation
// rows of its service and the SDK's one Invoke, with the declared body sent as the JSON request
// body and the reply kept as a generic object whose numbers keep their literal text, packed
// below its top. Skills upload their folder as a multipart form and are read back with their
// latest version. Also the identity check: which organization and workspace the credentials
// reach.
#ifndef KIV_APPLY_SERVICE_CLIENT_H_
#define KIV_APPLY_SERVICE_CLIENT_H_

#include <memory>
#include <string>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/client_base.h>
#include <kiv/sdk/request_option.h>

#include "apply/model.h"

namespace kiv::apply {

// The first-party client: agents, environments, memory stores, vaults, deployments, skills.
// `extra` goes after the client's own options on every call (the debug logger).
std::unique_ptr<Client> NewClient(const sdk::ClientBase& sdk, sdk::RequestOptions extra);
// The Amazon Bedrock client: agents and memory stores only.
std::unique_ptr<Client> NewBedrockClient(const sdk::ClientBase& sdk, sdk::RequestOptions extra);

// A 404 becomes an error that IsNotFound recognises ("resource not found: <the API error>");
// a 400 about a reused skill name carries a hint; anything else is returned unchanged.
base::Error TranslateError(base::Error error);
// The first JSON value of a reply, which must be an object; what follows it is not read. An
// empty or blank reply, or null, is an empty object. Its collections below the top are held
// packed (apply/reply_reader.h), in about the reply's own size.
base::Result<Object> DecodeObject(std::string_view bytes);

struct Identity {
  std::string organization_id;
  std::string workspace_id;
};
// Asks for one model and reads the organization and workspace headers of the reply.
base::Result<Identity> WhoAmI(const base::Context& ctx, const sdk::ClientBase& sdk);

}  // namespace kiv::apply

#endif  // KIV_APPLY_SERVICE_CLIENT_H_
