// Secret-bearing members of JSON bodies, hidden for the debug log: tokens, secrets, passwords
// and the headers a collector is reached with. Only the printed copy changes; what is sent and
// received keeps every byte.
#ifndef KIV_CLI_REQENC_SECRET_REDACT_H_
#define KIV_CLI_REQENC_SECRET_REDACT_H_

#include <string>
#include <string_view>

namespace kiv::reqenc {

// Whether a member of this key holds a secret ("access_token", "client_secret", ...).
bool IsSecretMember(std::string_view key);

// `text` with the value of every secret member, at any depth, replaced by the JSON string of
// `marker`, and each value inside a "headers" object too (header names stay). Text that is
// not one JSON value is returned unchanged.
std::string RedactJsonSecrets(std::string_view text, std::string_view marker);

// A body as the log shows it: one JSON text, or lines of JSON (JSON lines, and the "data:"
// lines of a server-sent event stream), each redacted; anything else unchanged.
std::string RedactBodySecrets(std::string_view body, std::string_view marker);

}  // namespace kiv::reqenc

#endif  // KIV_CLI_REQENC_SECRET_REDACT_H_
