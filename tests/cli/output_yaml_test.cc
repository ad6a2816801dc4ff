// JSON to YAML: layout, quoting and block scalars.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kiv/json/document.h>
#include <kiv/json/yaml_emit.h>

namespace kiv::json {
namespace {

// Turns JSON into YAML and compares the exact text. Yaml records a test failure and returns an
// empty string when the conversion fails, so a table of cases runs on to its end. The layout and
// block tests go through it, while the style and escape tests call the choosing and quoting
// functions directly. The large-value test uses the form that writes through a sink.
std::string Yaml(std::string_view in) {
  base::Result<std::string> out = JSONToYAML(in);
  EXPECT_TRUE(out) << (out ? "" : out.error().message());
  return out ? *out : "";
}

TEST(YAMLEmitTest, Layout) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Numbers keep their source spelling, so 1.50 stays 1.50. In a sequence of mappings the first
  // key shares the line of the dash and later keys are indented by two to line up with it. The
  // input may hold several JSON values, which become documents split by "---".
  const Case cases[] = {
      {"scalars", "[null,true,false,1.50,1e3]", "- null\n- true\n- false\n- 1.50\n- 1e3\n"},
      {"nested mapping", R"({"a":{"b":{"c":1}}})", "a:\n  b:\n    c: 1\n"},
      {"sequence in mapping", R"({"a":[1,2]})", "a:\n  - 1\n  - 2\n"},
      {"mapping in sequence lines up", R"([{"a":1,"b":{"c":2}},{"d":3}])",
       "- a: 1\n  b:\n    c: 2\n- d: 3\n"},
      {"sequence in sequence", "[[1,2],[3]]", "- - 1\n  - 2\n- - 3\n"},
      {"empty containers inline", R"({"a":{},"b":[],"c":[{}]})", "a: {}\nb: []\nc:\n  - {}\n"},
      {"top-level empty", "[]", "[]\n"},
      {"several documents", "1 {\"a\":2}", "1\n---\na: 2\n"},
      {"nothing", "  ", ""},
      {"keys quoted like values", R"({"":1,"yes":2,"a b":3})", "\"\": 1\n\"yes\": 2\na b: 3\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Yaml(c.in), c.out) << c.name;
}

TEST(YAMLEmitTest, StringStyles) {
  struct Case {
    std::string text;
    YAMLStringStyle style;
  };
  using S = YAMLStringStyle;
  // Plain style is kept for text that reads back as the same string. "a:b" is plain, but "a: b"
  // would become a mapping; "a#b" is plain, but " #" starts a comment. "yes" and "1:30" are a
  // boolean and a base-60 number in YAML 1.1. Text with line breaks goes literal unless its first
  // non-empty line starts with a blank or tab, it has nothing but breaks, or it holds a carriage
  // return, which a reader would turn into a plain newline.
  const Case cases[] = {
      {"two words", S::kPlain},
      {"hello", S::kPlain},
      {"a:b", S::kPlain},
      {"a#b", S::kPlain},
      {"-a", S::kPlain},
      {"--x", S::kPlain},
      {"1.2.3", S::kPlain},
      {"+", S::kPlain},
      {"2024-01-01x", S::kPlain},
      {"", S::kDoubleQuoted},
      {"~", S::kDoubleQuoted},
      {"NULL", S::kDoubleQuoted},
      {"yes", S::kDoubleQuoted},
      {"Off", S::kDoubleQuoted},
      {"y", S::kDoubleQuoted},
      {".NaN", S::kDoubleQuoted},
      {"-.inf", S::kDoubleQuoted},
      {"0x1F", S::kDoubleQuoted},
      {"0b101", S::kDoubleQuoted},
      {"0o17", S::kDoubleQuoted},
      {"1_000", S::kDoubleQuoted},
      {"12", S::kDoubleQuoted},
      {"-1.5e3", S::kDoubleQuoted},
      {".5", S::kDoubleQuoted},
      {"1:30", S::kDoubleQuoted},
      {"1.", S::kDoubleQuoted},
      {"2024-01-31", S::kDoubleQuoted},
      {"2024-01-31T10:00:00Z", S::kDoubleQuoted},
      {"2001-12-14 21:59:43.10 -5", S::kDoubleQuoted},
      {"a: b", S::kDoubleQuoted},
      {"a:", S::kDoubleQuoted},
      {"#x", S::kDoubleQuoted},
      {"a #b", S::kDoubleQuoted},
      {"trailing ", S::kDoubleQuoted},
      {" lead", S::kDoubleQuoted},
      {"- x", S::kDoubleQuoted},
      {"-", S::kDoubleQuoted},
      {"? x", S::kDoubleQuoted},
      {"--- x", S::kDoubleQuoted},
      {"...", S::kDoubleQuoted},
      {"*ref", S::kDoubleQuoted},
      {"@x", S::kDoubleQuoted},
      {"`x", S::kDoubleQuoted},
      {"'x", S::kDoubleQuoted},
      {"a\tb", S::kDoubleQuoted},
      {"\x7f", S::kDoubleQuoted},
      {"\u0085", S::kDoubleQuoted},
      {"\ufeffx", S::kDoubleQuoted},
      {"\ufdd0", S::kDoubleQuoted},
      {"{x", S::kDoubleQuoted},
      {"a\nb", S::kLiteral},
      {"\na\n", S::kLiteral},
      {"a\n\tb", S::kLiteral},
      {" a\nb", S::kDoubleQuoted},
      {"\n\n", S::kDoubleQuoted},
      {"a\r\nb", S::kDoubleQuoted},
      {"\n\ta", S::kDoubleQuoted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseYAMLStringStyle(c.text), c.style) << "\"" << c.text << "\"";
  }
}

TEST(YAMLEmitTest, DoubleQuoteEscapes) {
  EXPECT_EQ(YAMLDoubleQuote("\b\t\n\f\r\"\\"), R"("\b\t\n\f\r\"\\")");
  // U+0085 is two bytes in UTF-8 but is escaped as one code point, \x85. The expected text is a
  // raw string, so its backslashes are literal.
  EXPECT_EQ(YAMLDoubleQuote("\x01\x1b\x7f\u0085"), R"("\x01\x1b\x7f\x85")");
  EXPECT_EQ(YAMLDoubleQuote("\ufeff\ufdd0\uffff"), R"("\ufeff\ufdd0\uffff")");
  EXPECT_EQ(YAMLDoubleQuote("é 日本"), "\"é 日本\"");
}

TEST(YAMLEmitTest, LiteralBlocks) {
  // The mark after the bar keeps the number of final newlines: "|-" for none, "|" for one, "|+"
  // for more.
  EXPECT_EQ(Yaml(R"({"t":"a\nb"})"), "t: |-\n  a\n  b\n");
  EXPECT_EQ(Yaml(R"({"t":"a\nb\n"})"), "t: |\n  a\n  b\n");
  EXPECT_EQ(Yaml(R"({"t":"a\n\n"})"), "t: |+\n  a\n\n");
  EXPECT_EQ(Yaml(R"({"t":"a\n\nb"})"), "t: |-\n  a\n\n  b\n");
  EXPECT_EQ(Yaml(R"({"o":{"t":"a\nb"}})"), "o:\n  t: |-\n    a\n    b\n");
  EXPECT_EQ(Yaml(R"(["a\nb"])"), "- |-\n  a\n  b\n");
  EXPECT_EQ(Yaml(R"("a\nb")"), "|-\n  a\n  b\n");
  // A key written as a block cannot stand before a colon on one line, so it takes the explicit "?"
  // form with the value after ":".
  EXPECT_EQ(Yaml(R"({"k\nl":1})"), "? |-\n  k\n  l\n: 1\n");
  // The leading blank would be read as part of the block's indentation, so this text is quoted in
  // spite of its line break.
  EXPECT_EQ(Yaml(R"({"t":" a\nb"})"), "t: \" a\\nb\"\n");
}

// A value larger than a piece goes to the sink in pieces that join to the whole text.
TEST(YAMLEmitTest, LargeValueGoesOutInPieces) {
  std::string json = "[";
  // Each element becomes 25 bytes of YAML over three lines, about 2.5 MB in all, which is enough
  // to make the writer call its sink more than once.
  for (int i = 0; i < 100000; ++i) json += (i ? "," : "") + std::string(R"({"k":"v: w","n":[1]})");
  json += "]";
  Document doc = Document::Parse(json);
  const std::string whole = *ValueToYAML(doc.root(), false);

  std::vector<std::string> pieces;
  std::string tail;
  auto keep = [&](std::string_view piece) -> base::Status {
    // Copies the bytes, so the pieces can still be joined after the writer has moved on.
    pieces.emplace_back(piece);
    return {};
  };
  ASSERT_TRUE(AppendValueYAML(doc.root(), false, &tail, keep));
  EXPECT_GT(pieces.size(), 1u);
  std::string joined;
  for (const std::string& p : pieces) joined += p;
  // What follows the last piece stays in `tail`. A caller has to write it out as well, or the end
  // of the document is lost.
  EXPECT_EQ(joined + tail, whole);

  int calls = 0;
  auto refuse = [&](std::string_view) -> base::Status {
    ++calls;
    return base::Fail("write: broken pipe");
  };
  // Still holds the end of the first run, and the function appends to it.
  tail.clear();
  base::Status s = AppendValueYAML(doc.root(), false, &tail, refuse);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "write: broken pipe");
  EXPECT_EQ(calls, 1);  // the first failure ends the writing
}

TEST(YAMLEmitTest, MalformedJSONFails) {
  // Calls JSONToYAML directly, because Yaml would report the expected error as a test failure.
  EXPECT_FALSE(JSONToYAML("{\"a\":"));
  EXPECT_FALSE(JSONToYAML("[1,]"));
  EXPECT_FALSE(JSONToYAML("nope"));
}

}  // namespace
}  // namespace kiv::json
