// Fitting text into a number of terminal cells: word wrapping for paragraphs, cutting with a
// tail for table cells, and cutting styled lines without breaking their escape sequences.
#ifndef KIV_TERM_WRAP_H_
#define KIV_TERM_WRAP_H_

#include <string>
#include <string_view>
#include <vector>

namespace kiv::term {

// The lines of `text` split at each "\n", without it: one line more than it has line breaks.
std::vector<std::string_view> SplitLines(std::string_view text);

// Breaks the lines of `text` so that each fits in `width` cells where it can: at runs of
// blanks (which the break drops) and after a hyphen. Existing line breaks stay; a word wider
// than `width` keeps a line of its own, whole. A width of 0 or less changes nothing.
std::string WordWrap(std::string_view text, int width);

// `text` (one line, no escape sequences) when it fits in `cells`; else its longest prefix that
// fits together with `tail`, followed by `tail`. Nothing at all for `cells` <= 0.
std::string Truncate(std::string_view text, int cells, std::string_view tail);

// The first `cells` cells of a line that may hold escape sequences; every sequence before the
// cut is kept and, when something was cut after styling began, a reset follows.
std::string CutStyled(std::string_view line, int cells);

// `text` followed by blanks up to `cells` cells.
std::string PadRight(std::string_view text, int cells);

}  // namespace kiv::term

#endif  // KIV_TERM_WRAP_H_
