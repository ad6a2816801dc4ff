/*
 * Checks how a JSON value becomes the text of one table cell. The normal form is shortened for
 * reading, while the raw form stays JSON with the spaces between its parts removed.
 */
#include <gtest/gtest.h>

#include "cli/explore/cells.h"
#include "cli/output/show_json.h"

namespace kiv::cli::explore {
namespace {

TEST(ExploreCellsTest, FormatValue) {
  struct Case {
    std::string json;
    bool raw;
    std::string want;
  };
  // A top-level array shows only its item count, while an object lists its fields and folds nested
  // arrays and objects to "[…]" and "{…}". Strings inside an object are cut after 24 characters:
  // "a" to "x" fits exactly, and a longer one ends in "…".
  const Case cases[] = {
      {R"("plain")", false, "plain"},
      {R"("plain")", true, R"("plain")"},
      {R"("two\nlines\tand\u001b")", false, R"(two\nlines\tand\x1b)"},
      {"1.50", false, "1.50"},
      {"true", false, "true"},
      {"null", false, "null"},
      {"[]", false, "[]"},
      {"[1]", false, "[...1 item...]"},
      {"[1, 2, 3]", false, "[...3 items...]"},
      {R"([1, {"a": 2}])", true, R"([1,{"a":2}])"},
      {"{}", false, "{}"},
      {R"({"count": 3, "ok": true, "tags": ["x"], "meta": {"k": 1}, "note": null})", false,
       "{count:3, ok:true, tags:[…], meta:{…}, note:null}"},
      {R"({"s": "say \"hi\"\\"})", false, R"({s:"say "hi"\"})"},
      {R"({"short": "abcdefghijklmnopqrstuvwx"})", false, R"({short:"abcdefghijklmnopqrstuvwx"})"},
      {R"({"long": "abcdefghijklmnopqrstuvwxyz0123"})", false,
       R"({long:"abcdefghijklmnopqrstuvwx…"})"},
      {R"({"n": "a\nb"})", false, R"({n:"a\nb"})"},
  };
  for (const Case& c : cases) {
    output::Value v = output::Value::Parse(c.json);
    EXPECT_EQ(FormatValue(v.view(), c.raw), c.want) << c.json;
  }
}

// A default View stands for no value at all, unlike JSON null, which prints as "null".
TEST(ExploreCellsTest, MissingValueIsEmptyInEveryMode) {
  EXPECT_EQ(FormatValue(json::View(), false), "");
  EXPECT_EQ(FormatValue(json::View(), true), "");
}

}  // namespace
}  // namespace kiv::cli::explore
