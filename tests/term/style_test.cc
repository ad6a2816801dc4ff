/*
 * Renders short texts and compares the exact bytes, then checks the rule that turns colours on and
 * the reading of a terminal's background answer. A Style gathers its settings through chained
 * calls, and Render applies them under the profile it is given, so one Style serves for several
 * profiles in turn. The last test goes through process-wide state instead of arguments.
 */
#include "term/style.h"

#include <gtest/gtest.h>

#include "term/background.h"
#include "term/color.h"

namespace kiv::term {
namespace {

TEST(StyleTest, ProfilesDecideTheSequences) {
  Style s;
  s.Foreground("245").Italic();
  EXPECT_EQ(s.Render("x", ColorProfile::kAnsi256), "\x1b[3;38;5;245mx\x1b[0m");
  EXPECT_EQ(s.Render("x", ColorProfile::kTrueColor), "\x1b[3;38;5;245mx\x1b[0m");
  // 245 is the grey 8 + 10 * 13 = 138, which sixteen colours show as bright black, 90.
  EXPECT_EQ(s.Render("x", ColorProfile::kAnsi16), "\x1b[3;90mx\x1b[0m");
  EXPECT_EQ(s.Render("x", ColorProfile::kNone), "x");
  Style bold;
  bold.Bold();
  EXPECT_EQ(bold.Render("", ColorProfile::kAnsi256), "");
  // Each line is styled and reset by itself, so no styling runs across the line break.
  EXPECT_EQ(bold.Render("a\nb", ColorProfile::kAnsi256), "\x1b[1ma\x1b[0m\n\x1b[1mb\x1b[0m");
  Style struck;
  struck.Strikethrough().Background("1");
  EXPECT_EQ(struck.Render("x", ColorProfile::kAnsi256), "\x1b[9;48;5;1mx\x1b[0m");
  EXPECT_EQ(struck.Render("x", ColorProfile::kNone), "x");
}

TEST(StyleTest, BoxPadsLinesToTheWidest) {
  Style box;
  box.RoundedBorder("63").Padding(0, 1, 0, 1);
  // The inside is 1 + 2 + 1 = 4 cells wide, from the widest line and its padding; "c" gets one
  // more blank to reach it.
  EXPECT_EQ(box.Render("ab\nc", ColorProfile::kNone),
            "╭────╮\n"
            "│ ab │\n"
            "│ c  │\n"
            "╰────╯");
  EXPECT_EQ(box.Render("a", ColorProfile::kAnsi256),
            "\x1b[38;5;63m╭───╮\x1b[0m\n"
            "\x1b[38;5;63m│\x1b[0m a \x1b[38;5;63m│\x1b[0m\n"
            "\x1b[38;5;63m╰───╯\x1b[0m");
}

TEST(StyleTest, LeftPaddingStaysUnstyled) {
  Style title;
  title.Bold().Padding(0, 0, 0, 2);
  EXPECT_EQ(title.Render("T", ColorProfile::kAnsi256), "  \x1b[1mT\x1b[0m");
}

// FORCE_COLOR beats the flag, and the flag beats NO_COLOR and a dumb TERM. Of the forcing values
// tried, "0" and "false" turn colours off, while "FALSE" and "no" turn them on.
TEST(ColorTest, ShouldUseColorsRules) {
  struct Case {
    const char* force;
    const char* no_color;
    const char* term;
    std::optional<bool> flag;
    bool want;
  };
  // fd -1 is no terminal, so the last rule answers false.
  const Case cases[] = {
      {"1", nullptr, nullptr, std::nullopt, true},
      {"1", nullptr, nullptr, false, true},
      {"0", nullptr, nullptr, true, false},
      {"false", nullptr, nullptr, true, false},
      {"FALSE", nullptr, nullptr, std::nullopt, true},
      {"no", nullptr, nullptr, std::nullopt, true},
      {nullptr, "1", nullptr, true, true},
      {nullptr, nullptr, "dumb", true, true},
      {nullptr, "1", nullptr, std::nullopt, false},
      {nullptr, "", nullptr, std::nullopt, false},
      {nullptr, nullptr, nullptr, std::nullopt, false},
  };
  for (const Case& c : cases) {
    base::Environment env;
    if (c.force != nullptr) env.Set("FORCE_COLOR", c.force);
    if (c.no_color != nullptr) env.Set("NO_COLOR", c.no_color);
    if (c.term != nullptr) env.Set("TERM", c.term);
    EXPECT_EQ(ShouldUseColors(-1, c.flag, env), c.want)
        << (c.force ? c.force : "-") << " " << (c.no_color ? c.no_color : "-");
  }
}

TEST(BackgroundTest, ParsesTheTerminalsAnswer) {
  EXPECT_EQ(ParseBackgroundReply("\x1b]11;rgb:0000/0000/0000\x07\x1b[1;1R"), true);
  EXPECT_EQ(ParseBackgroundReply("\x1b]11;rgb:ffff/ffff/ffff\x1b\\"), false);
  // Channels of two hex digits are read as well as those of four.
  EXPECT_EQ(ParseBackgroundReply("\x1b]11;rgb:fd/f6/e3\x07"), false);
  EXPECT_EQ(ParseBackgroundReply("\x1b[1;1R"), std::nullopt);
}

TEST(BackgroundTest, DetectWithoutTerminalLeavesDark) {
  SetHasDarkBackground(true);
  if (!isatty(1)) {
    DetectBackground();
    EXPECT_TRUE(HasDarkBackground());
  }
}

}  // namespace
}  // namespace kiv::term
