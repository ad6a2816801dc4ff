/*
 * Compares exact strings for the text the timeline draws: clipped and wrapped text, numbers,
 * markdown, the hint, meta and status lines, and the console link. Many expected values sit on a
 * boundary, such as the last width at which something is left out, so changing a limit by one
 * should fail here.
 */
#include "viewer/timeline/format.h"

#include <gtest/gtest.h>

#include "viewer/timeline/console_link.h"
#include "viewer/timeline/screen_lines.h"

namespace kiv::viewer::timeline {
namespace {

// Clip keeps text whole only when it is shorter than the limit: six characters are cut at 6 but
// not at 7. The ellipsis counts towards the limit.
TEST(FormatTest, ClipAndNumbers) {
  EXPECT_EQ(Clip("abcdef", 6), "abcde…");
  EXPECT_EQ(Clip("abcdef", 7), "abcdef");
  EXPECT_EQ(Clip("abcdef", 0), "…");
  struct Tokens {
    int64_t n;
    const char* want;
  } tokens[] = {
      {999, "999"}, {1000, "1.0k"}, {1500, "1.5k"}, {999999, "1000.0k"}, {1000000, "1.0M"}};
  // The unit is chosen before rounding, so 999999 stays in thousands and prints as 1000.0k.
  for (const Tokens& t : tokens) EXPECT_EQ(FmtTokens(t.n), t.want);
  constexpr int64_t kMs = 1'000'000;
  struct Duration {
    int64_t nanos;
    const char* want;
  } durations[] = {{59'960 * kMs, "60.0s"},     {61'000 * kMs, "1m 01s"},
                   {3'600'000 * kMs, "1h 00m"}, {3'900'000 * kMs, "1h 05m"},
                   {45'000 * kMs, "45.0s"},     {-500 * kMs, "-0.5s"}};
  // Durations work the same way: 59.96 s is under a minute and rounds to 60.0s. From one hour on
  // the seconds are dropped.
  for (const Duration& d : durations) EXPECT_EQ(FmtDurationSep(d.nanos, " "), d.want);
  EXPECT_EQ(FmtUsage(1500, 20), "↑1.5k ↓20");
}

TEST(FormatTest, WrapAndMarkdown) {
  EXPECT_EQ(WrapLines("aaa bbb\n", 3), (std::vector<std::string>{"aaa", "bbb"}));
  // A word longer than the width is cut into pieces of that width.
  EXPECT_EQ(WrapLines("abcdefg", 3), (std::vector<std::string>{"abc", "def", "g"}));
  // Without colour the styles draw nothing, so the markup's effect is what is left.
  EXPECT_EQ(Markdown("# Title\n**b** and *e* and `c` [docs](u)\n\n```\n*x*\n```\nafter", 80),
            (std::vector<std::string>{"Title", "b and e and c docs (u)", "", "  *x*", "after"}));
  // A fence that is never closed runs to the end of the text, and a blank line inside it keeps the
  // two-space indent.
  EXPECT_EQ(Markdown("```\nopen fence\n\nrest", 80),
            (std::vector<std::string>{"  open fence", "  ", "  rest"}));
  // White space is Unicode's, not only ASCII's: a line of no-break spaces is blank.
  EXPECT_EQ(Markdown("a\n\u00a0\u3000\nb", 80), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(FirstLine("\u3000 first\nsecond\u00a0"), "first");
  EXPECT_EQ(TrimWhiteSpace("\u2003x y\u0085"), "x y");
  EXPECT_EQ(TrimWhiteSpace("\u00a0\t"), "");
}

TEST(ScreenLinesTest, HintAndMetaLines) {
  // The scroll hint needs 100 columns; at 99 it is left out.
  EXPECT_EQ(HintLine(Mode::kCompose, false, true, "", 99).find("PgUp"), std::string::npos);
  EXPECT_NE(HintLine(Mode::kCompose, false, true, "", 100).find("PgUp/PgDn scroll · "),
            std::string::npos);
  // The left part takes 49 columns, the fill 17 and the right part 13, 79 in all, so the last of
  // the 80 columns stays free.
  EXPECT_EQ(
      HintLine(Mode::kCompose, false, false, "", 80),
      "   Enter send · Alt-Enter newline · Ctrl-O detail" + std::string(17, ' ') + "Ctrl-C detach");
  EXPECT_EQ(HintLine(Mode::kApproval, false, false, "boom", 20), "   boom Ctrl-C detach");
  // With this little room beside the id, the link is dropped rather than shortened.
  EXPECT_EQ(MetaLine("sesn_1", "https://c/x", 20), "   sesn_1");
  // 17 columns of room: the link loses its first six characters and ends at the room's edge.
  EXPECT_EQ(MetaLine("s", "https://console/abcdef", 24), "   s  …//console/abcdef");
  EXPECT_EQ(MetaLine("s", "https://c/x", 40), "   s" + std::string(24, ' ') + "https://c/x");
}

TEST(ScreenLinesTest, StatusLineStateWords) {
  struct Case {
    std::string state, stop;
    bool pending;
    std::string want;
  } cases[] = {
      {"running", "", false, "⠋ running"},
      {"idle", "requires_action", true, "! awaiting approval"},
      {"idle", "requires_action", false, "○ waiting on tool result"},
      {"idle", "retries_exhausted", false, "! retries exhausted"},
      {"idle", "end_turn", false, "○ idle"},
      {"rescheduling", "", false, "◌ rescheduling"},
      {"paused\x1b]0;owned\x07\nnow", "", false, "■ paused now"},
      {"", "", false, "…"},
  };
  for (const Case& c : cases) {
    std::vector<ToolCall> pending;
    // An empty call is enough, since the wording depends on whether the list has an entry, not on
    // what the entry holds.
    if (c.pending) pending.push_back(ToolCall{});
    std::string line =
        StatusLine("T", "A", "live", std::nullopt, "⠋", c.state, c.stop, pending, 60);
    // The blank after the expected words keeps a longer state text from matching as a prefix.
    EXPECT_TRUE(line.starts_with(" T · A · " + c.want + " ")) << line;
    EXPECT_TRUE(line.ends_with(" live ")) << line;
  }
  // The title takes at most half the width; a narrow line still has one blank of fill.
  EXPECT_EQ(StatusLine("abcdefghij", "A", "live", Usage{1, 2}, "", "", "", {}, 10),
            " abcd… · A · … live · ↑1 ↓2 ");
}

TEST(ConsoleLinkTest, WorkspaceByPrecedence) {
  // Both workspaces are given, and the first one wins.
  EXPECT_EQ(ConsoleLink("https://c", "wrk_reply", "wrk_run", "sesn_1"),
            "https://c/workspaces/wrk_reply/sessions/sesn_1");
  EXPECT_EQ(ConsoleLink("https://c/", "", "wrk_run", "sesn_1"),
            "https://c/workspaces/wrk_run/sessions/sesn_1");
  EXPECT_EQ(ConsoleLink("https://c", "", "", "sesn_1"),
            "https://c/workspaces/default/sessions/sesn_1");
  // Ids are percent-encoded so that a slash, question mark or hash cannot end the path segment
  // early.
  EXPECT_EQ(ConsoleLink("https://c", "a/b", "", "s?x#y"),
            "https://c/workspaces/a%2Fb/sessions/s%3Fx%23y");
  EXPECT_EQ(ConsoleLink("", "w", "w", "s"), "");
}

}  // namespace
}  // namespace kiv::viewer::timeline
