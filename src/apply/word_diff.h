// The edit between two texts at word granularity, for showing a changed prompt or description
// inside the text: runs of word characters and runs of everything else are compared as a
// longest common subsequence, neighbouring edits joined across white space, and long unchanged
// stretches optionally cut to a few words of context.
#ifndef KIV_APPLY_WORD_DIFF_H_
#define KIV_APPLY_WORD_DIFF_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::apply {

enum class WordOp : int { kEqual = 0, kDelete = 1, kInsert = 2 };

struct WordRun {
  WordOp op;
  std::string text;
  friend bool operator==(const WordRun&, const WordRun&) = default;
};

// The runs from `before` to `after`, or nullopt when (tokens+1)*(tokens+1) passes 4,000,000.
// Equal and deleted runs join to `before`; equal and inserted runs join to `after`.
std::optional<std::vector<WordRun>> DiffWords(std::string_view before, std::string_view after);

// Unchanged runs of more than lead+trail+2 words keep `context` words next to each edit and
// give the rest to `label` (called with the number of words left out).
std::vector<WordRun> ElideContext(const std::vector<WordRun>& runs, int context,
                                  const std::function<std::string(int)>& label);

// The tokens of a text, as views into it: maximal stretches of word characters (letters,
// decimal digits, "_") or of other characters.
std::vector<std::string_view> SplitWords(std::string_view text);

}  // namespace kiv::apply

#endif  // KIV_APPLY_WORD_DIFF_H_
