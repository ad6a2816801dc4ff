/*
 * Checks the helpers that fit text to a number of cells: wrapping at words, cutting with a tail,
 * cutting styled text and filling up with blanks. Widths are cells and not bytes, so wide
 * characters count as two.
 */
#include "term/wrap.h"

#include <gtest/gtest.h>

namespace kiv::term {
namespace {

TEST(WrapTest, WordWrap) {
  struct Case {
    std::string text;
    int width;
    std::string want;
  };
  const Case cases[] = {
      {"the quick brown fox", 10, "the quick\nbrown fox"},
      {"the quick brown fox", 0, "the quick brown fox"},
      {"the quick brown fox", -1, "the quick brown fox"},
      {"one\ntwo three", 5, "one\ntwo\nthree"},                         // existing breaks stay
      {"a well-known word", 8, "a well-\nknown\nword"},                 // breaks after a hyphen
      {"tiny extraordinarily long", 6, "tiny\nextraordinarily\nlong"},  // not split
      {"ab   cd", 4, "ab\ncd"},                                         // the blanks at a break go
      {"ab  ", 2, "ab"},
      {"日本語 日本語", 7, "日本語\n日本語"},
      {"", 5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WordWrap(c.text, c.width), c.want) << c.text << " @" << c.width;
  }
}

TEST(WrapTest, TruncateEndsInTheTail) {
  EXPECT_EQ(Truncate("abcdef", 6, "…"), "abcdef");
  EXPECT_EQ(Truncate("abcdefg", 6, "…"), "abcde…");
  // The tail takes one of the 4 cells; a second wide character would need 4 of the 3 left.
  EXPECT_EQ(Truncate("日本語", 4, "…"), "日…");
  EXPECT_EQ(Truncate("abc", 1, "…"), "…");
  EXPECT_EQ(Truncate("abc", 0, "…"), "");
}

TEST(WrapTest, CutStyledKeepsSequencesAndResets) {
  EXPECT_EQ(CutStyled("abc", 5), "abc");
  EXPECT_EQ(CutStyled("abcdef", 3), "abc");
  EXPECT_EQ(CutStyled("\x1b[1mabcdef\x1b[0m", 3), "\x1b[1mabc\x1b[0m");
  // The wide character would end at cell 4, so the result is one cell short and not filled up.
  EXPECT_EQ(CutStyled("ab日本", 3), "ab");
}

TEST(WrapTest, PadRight) {
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(PadRight("日", 3), "日 ");
  // Text that is already too wide is left uncut.
  EXPECT_EQ(PadRight("abcdef", 3), "abcdef");
}

}  // namespace
}  // namespace kiv::term
