#include "term/help.h"

#include <gtest/gtest.h>

namespace kiv::term {
namespace {

// Styles draw nothing under the default colour profile, which is none in tests.
class HelpTest : public ::testing::Test {
 protected:
  Binding quit_{{"q", "esc"}, "q", "quit"};
  Binding up_{{"up", "k"}, "↑/k", "up"};
  Binding off_{{"x"}, "x", "hidden", false};
  std::vector<const Binding*> all_ = {&quit_, &off_, &up_};
};

TEST_F(HelpTest, MatchesEnabledBindingsByKeyName) {
  EXPECT_TRUE(quit_.Matches(KeyMsg{"esc"}));
  EXPECT_FALSE(quit_.Matches(KeyMsg{"Q"}));
  EXPECT_FALSE(off_.Matches(KeyMsg{"x"}));
}

TEST_F(HelpTest, ShortHelpListsEnabledBindings) {
  Help help;
  EXPECT_EQ(help.ShortHelpView(all_), "q quit • ↑/k up");
}

TEST_F(HelpTest, ShortHelpShortensToItsWidth) {
  Help help;
  help.SetWidth(12);  // "q quit" fits, " • ↑/k up" does not, " …" does
  EXPECT_EQ(help.ShortHelpView(all_), "q quit …");
  help.SetWidth(7);  // no room for the mark either
  EXPECT_EQ(help.ShortHelpView(all_), "q quit");
  help.SetWidth(15);
  EXPECT_EQ(help.ShortHelpView(all_), "q quit • ↑/k up");
}

}  // namespace
}  // namespace kiv::term
