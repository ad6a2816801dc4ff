// Terminal tests and screen-line counting.
#include <gtest/gtest.h>

#include "cli/output/terminal_rules.h"

namespace kiv::cli::output {
namespace {

// Checks which writers count as terminals, when colours are used, how many screen lines a text
// takes and which format names are accepted. The colour flag and the colour environment are
// process-wide, so the colour test sets both itself and ends with no flag and an empty
// environment.
TEST(TerminalRulesTest, BuffersAreNeverTerminals) {
  StringWriter buffer;
  EXPECT_FALSE(IsTerminal(&buffer));
  EXPECT_FALSE(IsTerminal(nullptr));
  // For a buffer the answer follows file descriptor 1, so the expected value is computed and the
  // test passes with output to a screen or to a pipe.
  EXPECT_EQ(RendersToTerminal(&buffer), isatty(1) == 1);
}

TEST(TerminalRulesTest, ColourFlagAndPagerTerminal) {
  // Shuts out variables such as FORCE_COLOR from the shell that runs the tests.
  SetColorEnvironment(base::Environment());
  StringWriter buffer;
  SetColorFlag(true);
  EXPECT_TRUE(ShouldUseColors(&buffer));
  SetColorFlag(false);
  EXPECT_FALSE(ShouldUseColors(&buffer));
  SetColorFlag(std::nullopt);
  EXPECT_FALSE(ShouldUseColors(&buffer));
  SetColorEnvironment(base::Environment({{"FORCE_COLOR", "1"}}));
  ShowJSONOpts opts;
  opts.stdout_writer = &buffer;
  EXPECT_TRUE(UseColors(opts));
  SetColorEnvironment(base::Environment());
}

TEST(TerminalRulesTest, CountTerminalLines) {
  struct Case {
    const char* name;
    std::string text;
    int width;
    int64_t lines;
  };
  // The count is line breaks plus wraps. 250 cells at width 100 wrap twice, and the newline makes
  // 3. In the wide case two characters fill 4 of 5 cells and a third does not fit, so five
  // characters take rows of 2, 2 and 1.
  const Case cases[] = {
      {"empty", "", 100, 0},
      {"one line", "abc\n", 100, 1},
      {"no final newline", "abc", 100, 0},
      {"250 characters wrap twice", std::string(250, 'x') + "\n", 100, 3},
      {"250 without newline", std::string(250, 'x'), 100, 2},
      {"width 0 counts newlines", std::string(250, 'x') + "\n\n", 0, 2},
      {"escape sequences take no cells", "\x1b[33m" + std::string(100, 'x') + "\x1b[0m\n", 100, 1},
      {"tabs take four cells", std::string(25, '\t') + "\n", 100, 1},
      {"26 tabs pass 100 cells", std::string(26, '\t') + "\n", 100, 2},
      {"wide characters take two", "日本語日本\n", 5, 3},
      {"space opening a wrapped line is dropped", "abcde fgh\n", 5, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(CountTerminalLines(c.text, c.width), c.lines) << c.name;
}

TEST(TerminalRulesTest, FormatNames) {
  EXPECT_EQ(JoinedOutputFormats(), "auto, explore, json, jsonl, pretty, raw, yaml");
  EXPECT_TRUE(IsOutputFormat("YAML"));
  EXPECT_FALSE(IsOutputFormat("table"));
}

}  // namespace
}  // namespace kiv::cli::output
