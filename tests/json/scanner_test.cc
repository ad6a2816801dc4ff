/*
 * Exercises the JSON scanner through validation, the nesting limit, compaction, indentation and
 * HTML escaping. Most tests are tables that pair an input with its exact output, or with the exact
 * error message and offset. The functions that append are often given a destination with text in
 * it, which shows that success adds to the end and that failure leaves the earlier text alone.
 */
#include "kiv/json/scanner.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::json {
namespace {

TEST(Validate, ErrorTextsAndOffsets) {
  struct Case {
    std::string in;
    std::string msg;  // empty when valid
    // Counts the bytes up to and including the offending one, so "[1 2]" gives 4. When the input
    // runs out it is the input's length, so "[1," gives 3. Rows with an empty msg do not have it
    // checked.
    int64_t offset;
  };
  const Case cases[] = {
      {R"({"a": [1, 2.5e-3, true, false, null, "x\u00e9\n"]})", "", 0},
      {" 0 ", "", 0},
      {"", "unexpected end of JSON input", 0},
      {"   ", "unexpected end of JSON input", 3},
      {"[1,", "unexpected end of JSON input", 3},
      {"x", "invalid character 'x' looking for beginning of value", 1},
      {"{}x", "invalid character 'x' after top-level value", 3},
      {"tru", "invalid character ' ' in literal true (expecting 'e')", 3},
      {"trux", "invalid character 'x' in literal true (expecting 'e')", 4},
      {"tx", "invalid character 'x' in literal true (expecting 'r')", 2},
      {"fals", "invalid character ' ' in literal false (expecting 'e')", 4},
      {"fx", "invalid character 'x' in literal false (expecting 'a')", 2},
      {"nul", "invalid character ' ' in literal null (expecting 'l')", 3},
      {"nx", "invalid character 'x' in literal null (expecting 'u')", 2},
      {"{1:2}", "invalid character '1' looking for beginning of object key string", 2},
      {R"({"a" 1})", "invalid character '1' after object key", 6},
      {R"({"a":1 "b"})", "invalid character '\"' after object key:value pair", 8},
      {"[1 2]", "invalid character '2' after array element", 4},
      {"\"a\tb\"", "invalid character '\\t' in string literal", 3},
      {R"("\x")", "invalid character 'x' in string escape code", 3},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape", 6},
      {"-x", "invalid character 'x' in numeric literal", 2},
      {"1.x", "invalid character 'x' after decimal point in numeric literal", 3},
      {"1e", "invalid character ' ' in exponent of numeric literal", 2},
      {"1e+x", "invalid character 'x' in exponent of numeric literal", 4},
      {"01", "invalid character '1' after top-level value", 2},
      {"'", "invalid character '\\'' looking for beginning of value", 1},
      {"\\", "invalid character '\\\\' looking for beginning of value", 1},
      {"\x01", "invalid character '\\x01' looking for beginning of value", 1},
      {"\x7f", "invalid character '\\x7f' looking for beginning of value", 1},
      {"\x85", "invalid character '\\u0085' looking for beginning of value", 1},
      {"\xe9", "invalid character '\xc3\xa9' looking for beginning of value", 1},
      {"]", "invalid character ']' looking for beginning of value", 1},
      {"[1,]", "invalid character ']' looking for beginning of value", 4},
  };
  for (const Case& c : cases) {
    auto status = Validate(c.in);
    if (c.msg.empty()) {
      EXPECT_TRUE(status.has_value()) << c.in << ": " << status.error().message();
      // Valid has to agree with Validate on every row, for accepted and refused inputs alike.
      EXPECT_TRUE(Valid(c.in));
      continue;
    }
    ASSERT_FALSE(status.has_value()) << c.in;
    EXPECT_EQ(status.error().message(), c.msg) << c.in;
    const SyntaxError* e = status.error().As<SyntaxError>();
    // Stops the test before the offset is read through a null pointer.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->offset, c.offset) << c.in;
    EXPECT_FALSE(Valid(c.in));
  }
}

TEST(Validate, NestingLimit) {
  // The number is written out here to pin the limit itself; a test built on kMaxDepth would follow
  // a change of that constant. Level 10001 is refused at its opening bracket, before any closing
  // one is read.
  std::string ok = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(Valid(ok));
  std::string deep = std::string(10001, '[') + std::string(10001, ']');
  auto status = Validate(deep);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "invalid character '[' exceeded max depth");
}

// A parsed value is held to the Scanner's limit with the Scanner's own error and offset.
TEST(CheckDepth, SameLimitAndErrorAsTheScanner) {
  // Wraps "1" in depth copies of the pair, so nest(2, "[", "]") is "[[1]]". A pair such as "[{"
  // adds two levels for each step, which is why those cases use kMaxDepth / 2.
  auto nest = [](size_t depth, std::string_view open, std::string_view close) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  // The extra spaces in some rows move the failing bracket, so both functions must agree on its
  // byte position in the source and not just on the depth. The last row reaches kMaxDepth + 1
  // behind a sibling element.
  const std::string cases[] = {
      nest(kMaxDepth, "[", "]"),
      nest(kMaxDepth + 1, "[", "]"),
      nest(kMaxDepth, "{\"k\":", "}"),
      nest(kMaxDepth + 1, "{\"k\": ", "}"),
      nest(kMaxDepth / 2, "[{\"k\":", "}]"),
      nest(kMaxDepth / 2 + 1, "[{\"k\":", "}]"),
      "[0, " + nest(kMaxDepth, "[", "]") + "]",
  };
  for (const std::string& text : cases) {
    base::Status want = Validate(text);
    // The temporary Document lives until the end of this statement, which is long enough for the
    // check to read the root. The parse itself has to accept text beyond the limit for the
    // comparison to mean anything.
    base::Status got = CheckDepth(Document::Parse(text).root());
    ASSERT_EQ(got.has_value(), want.has_value()) << text.size();
    if (want) continue;
    EXPECT_EQ(got.error().message(), want.error().message());
    ASSERT_NE(got.error().As<SyntaxError>(), nullptr);
    EXPECT_EQ(got.error().As<SyntaxError>()->offset, want.error().As<SyntaxError>()->offset);
  }
  // Within a document the depth counts from the value checked, as if it stood alone.
  const std::string member = nest(kMaxDepth, "[", "]");
  Document doc = Document::Parse("{\"m\":" + member + "}");
  // The enclosing object adds one level to a member that already has kMaxDepth, so the root is
  // over the limit and the member is exactly at it.
  EXPECT_FALSE(CheckDepth(doc.root()));
  EXPECT_TRUE(CheckDepth(doc.root().Get("m")));
}

TEST(AppendCompact, CompactsAndEscapes) {
  struct Case {
    std::string in;
    bool escape_html;
    std::string want;
  };
  // White space goes only where it lies outside strings, so the key "a b" keeps its space. Numbers
  // are copied as text too: 1.50 keeps its final zero.
  const Case cases[] = {
      {" { \"a b\" : [ 1 ,\n 2 ] ,\t\"c\":\"x y\" } ", false, R"({"a b":[1,2],"c":"x y"})"},
      {R"(["<a&b>"])", true, R"(["\u003ca\u0026b\u003e"])"},
      {R"(["<a&b>"])", false, R"(["<a&b>"])"},
      {"\"\xe2\x80\xa8\xe2\x80\xa9\"", true, R"("\u2028\u2029")"},
      {R"("\u00e9" )", true, R"("\u00e9")"},  // escapes are copied as written
      {"1.50", true, "1.50"},
  };
  for (const Case& c : cases) {
    std::string dst = "pre:";
    auto status = AppendCompact(dst, c.in, c.escape_html);
    ASSERT_TRUE(status.has_value()) << c.in << ": " << status.error().message();
    EXPECT_EQ(dst, "pre:" + c.want);
  }
}

TEST(AppendCompact, FailureLeavesDestination) {
  // All but the empty input fail after a valid beginning, so output produced up to that point must
  // not remain in the destination.
  for (std::string in : {"", "{} x", "[1,", "{\"a\":<}"}) {
    std::string dst = "keep";
    auto status = AppendCompact(dst, in, true);
    EXPECT_FALSE(status.has_value()) << in;
    EXPECT_EQ(dst, "keep");
  }
  std::string dst;
  EXPECT_EQ(AppendCompact(dst, "", true).error().message(), "unexpected end of JSON input");
  // Compaction reports where the fault is, as validation does.
  auto status = AppendCompact(dst, "[1, x]", true);
  ASSERT_FALSE(status.has_value());
  // The 'x' is the fifth byte of the source, with the space counted even though compaction would
  // drop it.
  EXPECT_EQ(status.error().As<SyntaxError>()->offset, 5);
}

TEST(AppendCompact, SkipCompactionCopiesVerbatim) {
  // With compaction skipped nothing is validated or escaped: "not json" succeeds, and '<' stays
  // although escape_html is true. The caller answers for the text.
  for (std::string in : {" { \"a\" : \"<\" } ", "not json"}) {
    std::string dst = "p";
    ASSERT_TRUE(AppendCompact(dst, in, true, /*skip_compaction=*/true).has_value());
    EXPECT_EQ(dst, "p" + in);
  }
}

TEST(AppendIndent, MatchesTheOriginalLayout) {
  struct Case {
    std::string in, prefix, indent, want;
  };
  // The prefix starts each line but the first, followed by one indent per level: "[ 1 ]" with ">"
  // and a tab gives "[", then ">\t1", then ">]". Empty containers stay on one line, even with
  // space inside them.
  const Case cases[] = {
      {R"({"a":[1,2],"b":{},"c":[],"d":{"e":null}})", "", "  ",
       "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"d\": {\n"
       "    \"e\": null\n  }\n}"},
      {"[ 1 ]", ">", "\t", "[\n>\t1\n>]"},
      {" [ ] ", "", "  ", "[] "},  // trailing white space is kept
      {"\"a , b\"", "", "  ", "\"a , b\""},
      {"{ \"k\" : [ { } ] }", "", " ", "{\n \"k\": [\n  {}\n ]\n}"},
  };
  for (const Case& c : cases) {
    std::string dst;
    auto status = AppendIndent(dst, c.in, c.prefix, c.indent);
    ASSERT_TRUE(status.has_value()) << c.in;
    EXPECT_EQ(dst, c.want) << c.in;
  }
  std::string dst = "x";
  auto status = AppendIndent(dst, "[1,}", "", "  ");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "invalid character '}' looking for beginning of value");
  // The offset refers to the source, where '}' is the fourth byte, and not to the longer indented
  // text.
  EXPECT_EQ(status.error().As<SyntaxError>()->offset, 4);
  EXPECT_EQ(dst, "x");
}

TEST(CompactAndIndent, NewStrings) {
  // Compact takes no escape flag and leaves '<' as it is.
  EXPECT_EQ(Compact(" [ \"<\" ] ").value(), R"(["<"])");
  EXPECT_EQ(Indent("[1]", "", "  ").value(), "[\n  1\n]");
  EXPECT_EQ(Compact("[").error().message(), "unexpected end of JSON input");
  EXPECT_FALSE(Indent("{,}", "", " ").has_value());
}

TEST(AppendHTMLEscape, Escapes) {
  std::string dst;
  // The input need not be JSON. The last character, U+202A, shares its first two bytes with U+2028
  // and U+2029 and must pass unchanged, so the third byte has to be compared as well.
  AppendHTMLEscape(dst, "a<b>&c\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa");
  EXPECT_EQ(dst, "a\\u003cb\\u003e\\u0026c\\u2028\\u2029\xe2\x80\xaa");
}

}  // namespace
}  // namespace kiv::json
