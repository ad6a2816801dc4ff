// The value syntax of request flags: scalars, YAML structures, literal texts and dates.
#include <gtest/gtest.h>

#include <cmath>

#include "cli/requestflag/parse_arg.h"
#include "cli/requestflag/request_contents.h"
#include "cli/requestflag/yaml_value.h"

namespace {

using kiv::cli::ValueKind;
using kiv::requestflag::ParseCliArg;

// The JSON of a successful parse, or "error: <message>".
std::string Parsed(ValueKind kind, std::string_view text) {
  // Folds the three outcomes of a parse into one string, so that a table row needs a single
  // expected text. The outcomes can't be mistaken for each other: a text value comes out in JSON
  // quotes, so only a missing value reads as a bare none and only a failure as a bare error.
  auto v = ParseCliArg(kind, text);
  if (!v) return "error: " + v.error().message();
  // Comes before the JSON step so that a value left out is told apart from a JSON null: the text
  // "null" gives none for kOptText, but null for kAny.
  if (v->IsNone()) return "none";
  return kiv::json::ToJson(*v).value();
}

// The views point at string literals in the tables below, so a row owns nothing. The field want is
// compared with the whole result of Parsed, which is why a failing row spells out the "error: "
// prefix.
struct Case {
  ValueKind kind;
  std::string_view text;
  std::string_view want;
};

// Texts pass through untouched, blanks and a leading @ included, and only the exact lower-case
// null makes an optional text none. Whole numbers take a base prefix, and a bare leading 0 means
// octal: 052 is 5*8+2 = 42, while 09 fails because 9 is no octal digit. One underscore may stand
// between digits or after the prefix, but not first and not doubled. The lowest 64-bit number is
// accepted; 9223372036854775808, one above the highest, gets a message of its own.
TEST(FlagValueSyntax, Scalars) {
  const Case cases[] = {
      {ValueKind::kText, "  a: 1 ", R"("  a: 1 ")"},
      {ValueKind::kText, "@notes.txt", R"("@notes.txt")"},
      {ValueKind::kText, "null", R"("null")"},
      {ValueKind::kOptText, "null", "none"},
      {ValueKind::kOptText, "Null", R"("Null")"},
      {ValueKind::kOptText, "", R"("")"},
      {ValueKind::kInt, "42", "42"},
      {ValueKind::kInt, "+42", "42"},
      {ValueKind::kInt, "0x2A", "42"},
      {ValueKind::kInt, "0o52", "42"},
      {ValueKind::kInt, "0b101010", "42"},
      {ValueKind::kInt, "052", "42"},
      {ValueKind::kInt, "4_2", "42"},
      {ValueKind::kInt, "0x_2A", "42"},
      {ValueKind::kInt, "-7", "-7"},
      {ValueKind::kInt, "-9223372036854775808", "-9223372036854775808"},
      {ValueKind::kInt, "09", "error: expected a whole number"},
      {ValueKind::kInt, "1.0", "error: expected a whole number"},
      {ValueKind::kInt, "1e3", "error: expected a whole number"},
      {ValueKind::kInt, " 5", "error: expected a whole number"},
      {ValueKind::kInt, "", "error: expected a whole number"},
      {ValueKind::kInt, "abc", "error: expected a whole number"},
      {ValueKind::kInt, "4__2", "error: expected a whole number"},
      {ValueKind::kInt, "_42", "error: expected a whole number"},
      {ValueKind::kInt, "9223372036854775808", "error: number out of range"},
      {ValueKind::kOptInt, "null", "none"},
      {ValueKind::kBool, "t", "true"},
      {ValueKind::kBool, "1", "true"},
      {ValueKind::kBool, "False", "false"},
      {ValueKind::kBool, "yes", "error: expected true or false"},
      {ValueKind::kBool, "on", "error: expected true or false"},
      {ValueKind::kBool, "TRUE ", "error: expected true or false"},
      {ValueKind::kOptBool, "null", "none"},
  };
  // EXPECT rather than ASSERT lets the later rows run after one has failed; the input text is
  // printed to tell which row it was.
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.kind, c.text), c.want) << c.text;
}

// Pins which plain words stay texts: yes, 1e3 and 2026-01-31 do, while 010 is read as octal 8 and
// quotes keep '42' a text. An empty input or null is a real null for kAny, but none for kObject. A
// list of texts takes its scalars as they were written, so [1, yes] gives "1" and "yes", and a
// lone a is refused rather than wrapped in a list.
TEST(FlagValueSyntax, Structures) {
  const Case cases[] = {
      {ValueKind::kAny, "hello", R"("hello")"},
      {ValueKind::kAny, "@body.json", R"("@body.json")"},
      {ValueKind::kAny, "null", "null"},
      {ValueKind::kAny, "~", "null"},
      {ValueKind::kAny, "", "null"},
      {ValueKind::kAny, "yes", R"("yes")"},
      {ValueKind::kAny, "010", "8"},
      {ValueKind::kAny, "1e3", R"("1e3")"},
      {ValueKind::kAny, "4.5", "4.5"},
      {ValueKind::kAny, "true", "true"},
      {ValueKind::kAny, "2026-01-31", R"("2026-01-31")"},
      {ValueKind::kAny, "'42'", R"("42")"},
      {ValueKind::kAny, "[1, 2]", "[1,2]"},
      {ValueKind::kAny, "{a: 1, b: [x, y]}", R"({"a":1,"b":["x","y"]})"},
      {ValueKind::kAny, "{\"a\": {\"b\": null}}", R"({"a":{"b":null}})"},
      {ValueKind::kObject, "{}", "{}"},
      {ValueKind::kObject, "null", "none"},
      {ValueKind::kObject, "", "none"},
      {ValueKind::kObject, "a: 1\nb: two\n", R"({"a":1,"b":"two"})"},
      {ValueKind::kObject, "abc", R"(error: Couldn't convert "abc" (abc) to expected type object)"},
      {ValueKind::kObject, "@x.json",
       R"(error: Couldn't convert "@x.json" (@x.json) to expected type object)"},
      {ValueKind::kTextList, "[a, b]", R"(["a","b"])"},
      {ValueKind::kTextList, "[1, yes]", R"(["1","yes"])"},
      {ValueKind::kTextList, "null", "none"},
      {ValueKind::kTextList, "a",
       R"(error: Couldn't convert "a" (a) to expected type list of texts)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.kind, c.text), c.want) << c.text;
}

TEST(FlagValueSyntax, YamlFailuresKeepTheReadersMessage) {
  // Three different failures: a brace left open, valid YAML of the wrong kind, and a repeated key.
  // The list fails here with the reader's message, unlike the scalar abc in the test above, which
  // gets the "Couldn't convert" text for the same target.
  for (std::string_view text : {"{a: 1", "[1, 2]", "{a: 1, a: 2}"}) {
    std::string got = Parsed(ValueKind::kObject, text);
    EXPECT_TRUE(got.starts_with("error: failed to parse as YAML: yaml: ")) << text << " " << got;
  }
  // With kAny there is no wrong kind, so only broken syntax and the repeated key can fail. A
  // repeated key is an error and not a case of the last value winning.
  EXPECT_TRUE(Parsed(ValueKind::kAny, "{a: 1").starts_with("error: failed to parse as YAML: "));
  EXPECT_NE(Parsed(ValueKind::kAny, "{a: 1, a: 2}").find("already defined"), std::string::npos);
}

TEST(FlagValueSyntax, LiteralTexts) {
  EXPECT_TRUE(kiv::requestflag::AllowAsLiteralString(""));
  EXPECT_TRUE(kiv::requestflag::AllowAsLiteralString("a-b.c=d_e9"));
  // Letters and digits outside ASCII count as well: the last character is an Arabic-Indic digit.
  EXPECT_TRUE(kiv::requestflag::AllowAsLiteralString("Grüße٣"));
  // Besides blanks and punctuation that has a meaning in YAML, the list holds the byte 0xff, which
  // can't occur in valid UTF-8.
  for (std::string_view s : {"a b", "a:b", "a,b", "\"a\"", "a#", "{", "\xff"}) {
    EXPECT_FALSE(kiv::requestflag::AllowAsLiteralString(s)) << s;
  }
}

// Every accepted spelling is rewritten to one form. Numeric days and months need two digits, and
// the day must exist: 2028 is a leap year, so February 29 passes, while February 30 fails. A date
// and time without an offset becomes Z, a fraction of a second is dropped, and other offsets are
// kept. A time of day loses its offset without being shifted. 9:30PM is 9+12 = 21:30 and 12:15AM
// is 00:15, but the lower-case pm is refused.
TEST(FlagValueSyntax, DatesAndTimes) {
  const Case cases[] = {
      {ValueKind::kDate, "2026-01-31", R"("2026-01-31")"},
      {ValueKind::kDate, "01/31/2026", R"("2026-01-31")"},
      {ValueKind::kDate, "jan 31, 2026", R"("2026-01-31")"},
      {ValueKind::kDate, "January 31, 2026", R"("2026-01-31")"},
      {ValueKind::kDate, "31-Jan-2026", R"("2026-01-31")"},
      {ValueKind::kDate, "2028-02-29", R"("2028-02-29")"},
      {ValueKind::kDate, "1/31/2026", "error: expected a date like 2026-01-31"},
      {ValueKind::kDate, "2026-1-31", "error: expected a date like 2026-01-31"},
      {ValueKind::kDate, "2026-02-30", "error: expected a date like 2026-01-31"},
      {ValueKind::kDateTime, "2026-01-31 09:30:00", R"("2026-01-31T09:30:00Z")"},
      {ValueKind::kDateTime, "2026-01-31T09:30:00.999+02:00", R"("2026-01-31T09:30:00+02:00")"},
      {ValueKind::kDateTime, "2026-01-31T09:30:00+00:00", R"("2026-01-31T09:30:00Z")"},
      {ValueKind::kDateTime, "2026-01-31T09:30:00-05:30", R"("2026-01-31T09:30:00-05:30")"},
      {ValueKind::kDateTime, "Sat, 31 Jan 2026 09:30:00 UTC", R"("2026-01-31T09:30:00Z")"},
      {ValueKind::kDateTime, "31 Jan 26 09:30 UTC", R"("2026-01-31T09:30:00Z")"},
      {ValueKind::kDateTime, "Sat Jan  3 09:30:00 2026", R"("2026-01-03T09:30:00Z")"},
      {ValueKind::kDateTime, "2026-01-31",
       "error: expected a date and time like 2026-01-31T09:30:00Z"},
      {ValueKind::kTime, "9:30", R"("09:30:00")"},
      {ValueKind::kTime, "9:30PM", R"("21:30:00")"},
      {ValueKind::kTime, "9:30 PM", R"("21:30:00")"},
      {ValueKind::kTime, "12:15AM", R"("00:15:00")"},
      {ValueKind::kTime, "09:30:00+05:00", R"("09:30:00")"},
      {ValueKind::kTime, "9:30pm", "error: expected a time like 09:30:00"},
      {ValueKind::kTime, "24:00", "error: expected a time like 09:30:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.kind, c.text), c.want) << c.text;
}

TEST(FlagValueSyntax, FlowTextOfStructures) {
  auto v = kiv::requestflag::DecodeYaml("{a: 1, b: [x, 'y z'], c: '1'}",
                                        kiv::requestflag::YamlTarget::kAny);
  // Must stop the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(v);
  // Quotes are written only where they are needed: y z reads back as a text without them, but a
  // bare 1 would come back as a number. The text ends in a line break.
  EXPECT_EQ(kiv::requestflag::ToYamlFlow(*v), "{a: 1, b: [x, y z], c: \"1\"}\n");
}

// An alias takes the value its anchor has at that point. In the first row a is 1 for the first
// alias and [2] for the second. Anchors also work on a mapping's key, and one set inside an
// anchored list can still be used after that list.
TEST(FlagValueSyntax, AliasesCopyTheLatestAnchorOfTheirName) {
  struct Case {
    // An empty json marks a row that must fail, which is unambiguous because no JSON value is
    // written as an empty text.
    std::string_view yaml, json;
  } cases[] = {
      {"[&a 1, *a, &a [2], *a]", "[1,1,[2],[2]]"},
      {"{&k key: 1, other: *k}", "{\"key\":1,\"other\":\"key\"}"},
      {"[&a [&b x, *b], *a, *b]", "[[\"x\",\"x\"],[\"x\",\"x\"],\"x\"]"},
      {"[*a]", ""},  // an unknown alias is the reader's own error
  };
  for (const Case& c : cases) {
    auto v = kiv::requestflag::DecodeYaml(c.yaml, kiv::requestflag::YamlTarget::kAny);
    if (c.json.empty()) {
      EXPECT_FALSE(v) << c.yaml;
      continue;
    }
    ASSERT_TRUE(v) << c.yaml << ": " << v.error().message();
    EXPECT_EQ(kiv::json::ToJson(*v).value(), c.json) << c.yaml;
  }
}

TEST(PipedValueText, ScalarsAndStructures) {
  using kiv::json::Value;
  using kiv::requestflag::FormatForFlagSet;
  EXPECT_EQ(FormatForFlagSet(Value(int64_t{7})).value(), "7");
  EXPECT_EQ(FormatForFlagSet(Value(123456.5)).value(), "123456.5");
  // Large and small fractions switch to an exponent: 1000000.0 does while 123456.5 does not, and
  // 0.00001 does while 0.001 does not. The integer 7 goes through its own type.
  EXPECT_EQ(FormatForFlagSet(Value(1000000.0)).value(), "1e+06");
  EXPECT_EQ(FormatForFlagSet(Value(0.00001)).value(), "1e-05");
  EXPECT_EQ(FormatForFlagSet(Value(0.001)).value(), "0.001");
  EXPECT_EQ(FormatForFlagSet(Value(true)).value(), "true");
  EXPECT_EQ(FormatForFlagSet(Value("a<b")).value(), "a<b");
  EXPECT_EQ(FormatForFlagSet(Value()).value(), "null");
  // The key z is put in before a, yet the expected text has a first.
  kiv::json::Object o{{"z", Value("<&>")}, {"a", Value(kiv::json::List{Value(1), Value(2.5)})}};
  EXPECT_EQ(FormatForFlagSet(Value(o)).value(), R"({"a":[1,2.5],"z":"\u003c\u0026\u003e"})");
  // JSON has no way to write NaN, so the formatting fails, and the message names the outer value's
  // kind, a list, ahead of the JSON writer's own reason.
  auto bad = FormatForFlagSet(Value(kiv::json::List{Value(std::nan(""))}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "cannot format a list for flag.Set: json: unsupported value: NaN");
}

}  // namespace
