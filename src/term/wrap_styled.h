// Wrapping one styled line into several: breaks at spaces where it can, inside a word where it
// must, and carries the styling that is active at a break over to the next line.
#ifndef KIV_TERM_WRAP_STYLED_H_
#define KIV_TERM_WRAP_STYLED_H_

#include <string>
#include <string_view>
#include <vector>

namespace kiv::term {

// The lines of `text` (which may hold escape sequences, and no line feed) at most `first` cells
// wide for the first line and `later` for the others. A space at a break is dropped; a broken
// line that has styling active ends with a reset, and the next one starts with that styling
// again. The text whole when either width is 0 or less or it fits in `first`.
std::vector<std::string> WrapStyled(std::string_view text, int first, int later);

}  // namespace kiv::term

#endif  // KIV_TERM_WRAP_STYLED_H_
