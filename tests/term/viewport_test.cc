/*
 * Checks that a viewport cuts and fills its text to a fixed window, and that keys and size changes
 * keep the offset within the text.
 */
#include "term/viewport.h"

#include <gtest/gtest.h>

namespace kiv::term {
namespace {

TEST(ViewportTest, ShowsItsWindowCutAndFilledToTheWidth) {
  Viewport v(4, 3);
  v.SetContent("abcdef\nx");
  EXPECT_EQ(v.View(), "abcd\nx   \n    ");
}

TEST(ViewportTest, KeysScrollWithinTheText) {
  Viewport v(2, 4);
  std::string text;
  for (int i = 0; i < 20; ++i) text += std::to_string(i % 10) + "\n";
  v.SetContent(text);  // 21 lines, the last empty; the offset goes up to 17
  struct Step {
    std::string key;
    int offset;
  };
  // A page is 4 lines and half a page 2, so "d" goes from 14 to 16 and "ctrl+d" stops at 17. "G"
  // is not bound here.
  const Step steps[] = {{"k", 0},       {"j", 1},  {"down", 2},    {"f", 6},  {" ", 10},
                        {"pgdown", 14}, {"d", 16}, {"ctrl+d", 17}, {"j", 17}, {"b", 13},
                        {"pgup", 9},    {"u", 7},  {"ctrl+u", 5},  {"up", 4}, {"G", 4}};
  for (const Step& s : steps) {
    v.Update(KeyMsg{s.key});
    EXPECT_EQ(v.y_offset(), s.offset) << s.key;
  }
  EXPECT_EQ(v.View(), "4 \n5 \n6 \n7 ");
}

TEST(ViewportTest, GrowingPastTheTextPullsTheWindowBack) {
  Viewport v(1, 2);
  v.SetContent("a\nb\nc");
  v.Update(KeyMsg{"j"});
  EXPECT_EQ(v.y_offset(), 1);
  // Three lines fit into five, which leaves 0 as the one valid offset.
  v.SetSize(1, 5);
  EXPECT_EQ(v.y_offset(), 0);
  EXPECT_EQ(v.View(), "a\nb\nc\n \n ");
}

}  // namespace
}  // namespace kiv::term
