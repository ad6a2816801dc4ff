// Decoding of JSON string tokens into their UTF-8 text.
#ifndef KIV_JSON_UNESCAPE_H_
#define KIV_JSON_UNESCAPE_H_

#include <string>
#include <string_view>

namespace kiv::json {

// Decodes a string token as written (quotes included; a missing closing quote is tolerated).
// Escapes are resolved, a \u pair of surrogates becomes one character, and whatever cannot be
// decoded (an unknown escape, a lone surrogate, a byte of bad UTF-8) becomes U+FFFD.
std::string UnquoteString(std::string_view token);

// Appends the decoded content of `token` to `out`.
void AppendUnquoted(std::string_view token, std::string& out);

}  // namespace kiv::json

#endif  // KIV_JSON_UNESCAPE_H_
