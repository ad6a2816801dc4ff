/*
 * Checks how a colour string becomes the parameters of an escape sequence, for palette numbers and
 * for hex colours, and how the profile picks the form or leaves it empty.
 */
#include <gtest/gtest.h>

#include "term/style.h"

namespace kiv::term {
namespace {

TEST(StyleBackgroundTest, FollowsTheProfile) {
  EXPECT_EQ(BackgroundParameters("4", ColorProfile::kAnsi256), "48;5;4");
  EXPECT_EQ(BackgroundParameters("4", ColorProfile::kAnsi16), "44");
  // Colours 8 to 15 count from 100 here: 9 gives 100 + 1.
  EXPECT_EQ(BackgroundParameters("9", ColorProfile::kAnsi16), "101");
  EXPECT_EQ(BackgroundParameters("4", ColorProfile::kNone), "");
  EXPECT_EQ(BackgroundParameters("", ColorProfile::kAnsi256), "");
  Style s;
  s.Foreground("229").Background("1");
  EXPECT_EQ(s.Render("x", ColorProfile::kAnsi256), "\x1b[38;5;229;48;5;1mx\x1b[0m");
}

}  // namespace
TEST(StyleBackgroundTest, TrueColoursFollowTheProfile) {
  EXPECT_EQ(ForegroundParameters("#d97a9c", ColorProfile::kTrueColor), "38;2;217;122;156");
  EXPECT_EQ(BackgroundParameters("#e5605a", ColorProfile::kTrueColor), "48;2;229;96;90");
  // White is the cube's last entry: 16 + 36 * 5 + 6 * 5 + 5 = 231.
  EXPECT_EQ(ForegroundParameters("#ffffff", ColorProfile::kAnsi256), "38;5;231");
  EXPECT_EQ(ForegroundParameters("#d97a9c", ColorProfile::kNone), "");
  EXPECT_EQ(ForegroundParameters("#d97a9", ColorProfile::kTrueColor), "");
}

}  // namespace kiv::term
