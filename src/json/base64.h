// Standard Base64 (RFC 4648, standard alphabet, with padding).
#ifndef KIV_JSON_BASE64_H_
#define KIV_JSON_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

namespace kiv::json {

void AppendBase64(std::string& out, std::string_view bytes);
std::string Base64Encode(std::string_view bytes);
// Strict decoding: padding required, no white space; empty on bad input.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace kiv::json

#endif  // KIV_JSON_BASE64_H_
