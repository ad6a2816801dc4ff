// Which credential a call uses. The client's option list is laid out in segments (environment
// defaults, a boundary, the caller's client options, a boundary) and each call appends its own
// options; resolution keeps exactly one credential option, the last, and refuses two different
// ones inside one caller segment.
#ifndef KIV_SDK_CREDENTIAL_H_
#define KIV_SDK_CREDENTIAL_H_

#include <optional>
#include <string>

#include <kiv/base/error.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk {

// The options with one credential left, settings of a losing profile kept, and the client-level
// base URL recorded at the last boundary when the credential in force comes from the client.
base::Result<RequestOptions> ResolveCredential(const RequestOptions& options);

// A profile that could not be turned into a token source.
class CredentialResolutionError : public base::ErrorPayload {
 public:
  std::string message;
  std::optional<base::Error> err;
};
// Marks a credential failure found before anything was sent (an unsafe credentials file, a
// refused token endpoint, no credentials at all): sending again cannot help, so the pipeline
// does not retry it.
struct LocalCredentialFailure : base::ErrorPayload {};
// The same error, marked.
base::Error MarkLocalCredentialFailure(base::Error error);

// "credential resolution error: <message>[: <cause>]".
base::Error MakeCredentialResolutionError(std::string message, std::optional<base::Error> err);

}  // namespace kiv::sdk

#endif  // KIV_SDK_CREDENTIAL_H_
