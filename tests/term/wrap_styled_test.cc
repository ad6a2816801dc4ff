#include "term/wrap_styled.h"

#include <gtest/gtest.h>

namespace kiv::term {
namespace {

using Lines = std::vector<std::string>;

TEST(WrapStyledTest, BreaksPlainText) {
  struct Case {
    std::string text;
    int first, later;
    Lines want;
  };
  const Case cases[] = {
      {"the quick brown fox", 10, 10, {"the quick", "brown fox"}},
      {"the quick brown fox", 19, 5, {"the quick brown fox"}},     // fits the first line
      {"the quick brown fox", 0, 10, {"the quick brown fox"}},     // no width
      {"the quick brown fox", 4, 20, {"the", "quick brown fox"}},  // the later width applies
      {"abcdefghij", 4, 4, {"abcd", "efgh", "ij"}},                // a word wider than a line
      {"ab cdefghij", 4, 4, {"ab", "cdef", "ghij"}},
      {"ab  cd", 3, 3, {"ab ", "cd"}},  // the space at the break goes, the one before stays
      {"日本語 日本語", 7, 7, {"日本語", "日本語"}},
      {"e\u0301e\u0301e\u0301",
       2,
       2,
       {"e\u0301e\u0301", "e\u0301"}},  // a mark stays with its letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapStyled(c.text, c.first, c.later), c.want) << c.text;
  }
}

TEST(WrapStyledTest, CarriesStylingOverBreaks) {
  const std::string red = "\x1b[31m", bold = "\x1b[1m", reset = "\x1b[0m";
  // A styled run broken at a space ends with a reset and goes on with its styling.
  EXPECT_EQ(WrapStyled(red + "aaa bbb" + reset + " ccc", 4, 4),
            (Lines{red + "aaa" + reset, red + "bbb" + reset, "ccc"}));
  // Broken inside a word, with two styles active.
  EXPECT_EQ(WrapStyled(red + bold + "abcdef" + reset, 3, 3),
            (Lines{red + bold + "abc" + reset, red + bold + "def" + reset}));
  // The word carried over keeps the styling active at the space before it.
  EXPECT_EQ(WrapStyled("aa " + red + "bbb" + reset, 4, 4), (Lines{"aa", red + "bbb" + reset}));
  // Sequences take no width; a hyperlink is one sequence, whatever its address holds.
  const std::string link = "\x1b]8;;https://x.example/a b\x1b\\";
  EXPECT_EQ(WrapStyled(link + "abc" + "\x1b]8;;\x1b\\", 3, 3), (Lines{link + "abc\x1b]8;;\x1b\\"}));
}

}  // namespace
}  // namespace kiv::term
