/*
 * Checks two ways of laying out JSON against each other: printers that walk a parsed document and
 * functions that work on the text itself. Both indented and compact output must match, after which
 * fixed strings cover subtrees, an empty view and very deep nesting.
 */
#include "kiv/json/indent.h"

#include <gtest/gtest.h>

#include <kiv/json/scanner.h>

namespace kiv::json {
namespace {

// The index-based printer must lay valid text out exactly as the byte-wise indenter does.
TEST(AppendIndented, AgreesWithTheScannerLayout) {
  // The inputs include empty containers, irregular spacing and a repeated key, which must be
  // printed twice and not merged.
  const std::string texts[] = {
      "1",
      "\"s p\"",
      "[]",
      "{}",
      R"({"a":[1,2,{"b":null,"c":[]}],"d":{},"e":"x\"y","f":-1.5e3})",
      R"( [ [ ] , [ [ 1 ] ] , { "k" : { } } ] )",
      R"({"dup":1,"dup":2})",
  };
  for (const std::string& text : texts) {
    std::string want;
    ASSERT_TRUE(AppendIndent(want, text, "> ", "\t").has_value()) << text;
    while (!want.empty() && want.back() == ' ') want.pop_back();  // kept trailing space
    std::string got;
    AppendIndented(Document::Parse(text).root(), "> ", "\t", got);
    EXPECT_EQ(got, want) << text;

    std::string compact_want;
    ASSERT_TRUE(AppendCompact(compact_want, text, false).has_value());
    std::string compact;
    AppendCompacted(Document::Parse(text).root(), compact);
    EXPECT_EQ(compact, compact_want) << text;
  }
}

TEST(AppendIndented, SubtreeAndDepth) {
  // The text after the first value is not part of the root, so printing the root leaves it out.
  Document doc = Document::Parse(R"({"a":{"b":[1]}} trailing)");
  std::string out;
  // Indentation counts from the printed node, not from its depth in the document, so the closing
  // brace lands in the first column.
  AppendIndented(doc.root().Get("a"), "", "  ", out);
  EXPECT_EQ(out, "{\n  \"b\": [\n    1\n  ]\n}");
  out.clear();
  AppendIndented(doc.root(), "", "  ", out);
  EXPECT_EQ(out, "{\n  \"a\": {\n    \"b\": [\n      1\n    ]\n  }\n}");
  out.clear();
  AppendIndented(View(), "", "  ", out);
  EXPECT_EQ(out, "");

  // With 100000 nested arrays, a parser or printer that recursed once per level could exhaust the
  // stack.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  out.clear();
  AppendCompacted(Document::Parse(deep).root(), out);
  EXPECT_EQ(out, deep);
}

}  // namespace
}  // namespace kiv::json
