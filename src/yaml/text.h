// The text that the YAML parser reads, made from what a user gave.
#ifndef KIV_YAML_TEXT_H_
#define KIV_YAML_TEXT_H_

#include <string>
#include <string_view>

namespace kiv::yaml {

// UTF-8 in which each byte that is not UTF-8 has become U+FFFD (the parser would otherwise
// stop reading at it without a word). With `wide`, a whole UTF-16 or UTF-32 text behind its
// byte-order mark is converted to UTF-8 first, as a document saved by an editor may be; a flag
// value is always UTF-8.
std::string ReaderText(std::string_view text, bool wide);

}  // namespace kiv::yaml

#endif  // KIV_YAML_TEXT_H_
