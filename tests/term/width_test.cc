#include "term/width.h"

#include <gtest/gtest.h>

namespace kiv::term {
namespace {

TEST(WidthTest, DisplayWidth) {
  EXPECT_EQ(DisplayWidth(""), 0);
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("日本"), 4);
  EXPECT_EQ(DisplayWidth("e\u0301"), 1);  // combining mark takes no cell
  EXPECT_EQ(DisplayWidth("\x1b[1;38;5;75mab\x1b[0m"), 2);
  EXPECT_EQ(DisplayWidth("ab\nabcd\nc"), 4);  // the widest line
}

TEST(WidthTest, CutToCells) {
  EXPECT_EQ(CutToCells("abcdef", 3), "abc");
  EXPECT_EQ(CutToCells("日本語", 3), "日");  // a wide character never splits
  EXPECT_EQ(CutToCells("abc", 10), "abc");
  EXPECT_EQ(CutToCells("abc", 0), "");
}

}  // namespace
}  // namespace kiv::term
