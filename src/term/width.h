// Display width: how many terminal cells a text takes. Terminal escape sequences take none, wide
// characters two, combining marks none.
#ifndef KIV_TERM_WIDTH_H_
#define KIV_TERM_WIDTH_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv::term {

// Cells taken by one code point (0, 1 or 2). Ambiguous-width characters count one.
int RuneWidth(char32_t rune);

// Cells taken by the widest line of `text`, escape sequences not counted.
int DisplayWidth(std::string_view text);

// The longest prefix of `text` (no escape sequences expected; line breaks take no cells) that
// fits in `cells`.
std::string_view CutToCells(std::string_view text, int cells);

// Length of the escape sequence at the start of `text` (which starts with ESC): up to and
// including the first byte from '@' to 'Z' or 'a' to 'z', or the rest of the text.
size_t EscapeSequenceLength(std::string_view text);

}  // namespace kiv::term

#endif  // KIV_TERM_WIDTH_H_
