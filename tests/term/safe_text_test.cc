/*
 * Checks how text from elsewhere is made visible before it reaches the terminal. Escape and Lines
 * share one table because they differ only in newlines and tabs, which Lines lets through.
 * SafeJSON has its own, as its output must keep JSON's escaping.
 */
#include "term/safe_text.h"

#include <gtest/gtest.h>

namespace kiv::term {
namespace {

struct Case {
  const char* name;
  std::string in;
  std::string escape;  // Escape(in)
  std::string lines;   // Lines(in)
};

TEST(SafeTextTest, EscapeAndLines) {
  const Case cases[] = {
      {"plain accents and emoji pass", "café ☕ 日本 👍🏽", "café ☕ 日本 👍🏽",
       "café ☕ 日本 👍🏽"},
      {"escape sequence shows", "\x1b[31mred", "\\x1b[31mred", "\\x1b[31mred"},
      {"newline and tab", "a\nb\tc", "a\\nb\\tc", "a\nb\tc"},
      {"named controls", "\a\b\f\r\v", "\\a\\b\\f\\r\\v", "\\a\\b\\f\\r\\v"},
      {"delete", "\x7f", "\\x7f", "\\x7f"},
      {"lone invalid byte", "\xff", "\\xff", "\\xff"},
      {"truncated sequence", "a\xe2\x82", "a\\xe2\\x82", "a\\xe2\\x82"},
      {"format characters", "\u202e\u200b\u2028\u00ad", "\\u202e\\u200b\\u2028\\u00ad",
       "\\u202e\\u200b\\u2028\\u00ad"},
      {"joiners and no-break space pass", "a\u200d\u200cb\u00a0c", "a\u200d\u200cb\u00a0c",
       "a\u200d\u200cb\u00a0c"},
      {"private use above the BMP", "\U000F0000", "\\U000f0000", "\\U000f0000"},
      {"C1 control", "\u0085", "\\u0085", "\\u0085"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escape(c.in), c.escape) << c.name;
    EXPECT_EQ(Lines(c.in), c.lines) << c.name;
  }
}

TEST(SafeTextTest, SafeJSON) {
  struct JSONCase {
    const char* name;
    std::string in;
    std::string out;
  };
  const JSONCase cases[] = {
      {"harmless escapes kept as written", R"({"a":"caf\u00e9 \ud83d\ude00 \n\t\" \\ \/"})",
       R"({"a":"caf\u00e9 \ud83d\ude00 \n\t\" \\ \/"})"},
      {"escape for ESC becomes visible", R"(["\u001b[31m"])", R"(["\\x1b[31m"])"},
      {"escape for CR becomes escaped backslash r", R"(["a\rb"])", R"(["a\\rb"])"},
      {"raw CR between tokens becomes a space", "[1,\r\n2]", "[1, \n2]"},
      {"backslash starting no escape is doubled", R"(["a\qb"])", R"(["a\\qb"])"},
      {"backslash at the end is doubled", "\"a\\", "\"a\\\\"},
      {"raw ESC inside a string", "[\"\x1b\"]", "[\"\\\\x1b\"]"},
      {"bidi override escape", R"(["\u202e"])", R"(["\\u202e"])"},
  };
  for (const JSONCase& c : cases) EXPECT_EQ(SafeJSON(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace kiv::term
