/*
 * Pins the functions that write JSON by appending one value to an output string: texts, numbers,
 * times, bytes, ready-made JSON and maps. The tests add the commas between values themselves, as
 * the writers put in no separators of their own. Writers that can fail return a status, and the
 * failure tests check the message, the error types reachable through As, or that the output is
 * unchanged.
 */
#include "kiv/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include <kiv/base/quote.h>
#include <kiv/json/scanner.h>

namespace kiv::json {
namespace {

TEST(AppendString, EscapesAsTheOriginalEncoder) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain / text\x7f", "\"plain / text\x7f\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"bad\xff\xc3(", R"("bad\ufffd\ufffd(")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
    EXPECT_TRUE(Valid(out)) << out;
  }
  std::string out;
  AppendString(out, "<&>", /*escape_html=*/false);
  EXPECT_EQ(out, "\"<&>\"");
}

TEST(AppendQuotedString, EscapesTwice) {
  std::string out;
  AppendQuotedString(out, "a\"<");
  EXPECT_EQ(out, R"("\"a\\\"\\u003c\"")");
}

TEST(AppendScalars, QuotedOption) {
  // Quoting is asked for call by call, so -5 and the unsigned maximum below stay bare while the
  // others are wrapped in quotes.
  EncodeOptions quoted;
  quoted.quoted = true;
  std::string out;
  AppendInt(out, -5);
  out += ',';
  AppendInt(out, 7, quoted);
  out += ',';
  AppendUint(out, std::numeric_limits<uint64_t>::max());
  out += ',';
  AppendBool(out, true, quoted);
  out += ',';
  ASSERT_TRUE(AppendFloat64(out, 1.5, quoted).has_value());
  EXPECT_EQ(out, R"(-5,"7",18446744073709551615,"true","1.5")");
}

TEST(AppendFloat, FormsAndNonFiniteValues) {
  std::string out;
  // Exponents carry no padding zero, so the second number is 1e-7 and not 1e-07.
  ASSERT_TRUE(AppendFloat64(out, 1e21).has_value());
  out += ',';
  ASSERT_TRUE(AppendFloat64(out, 0.0000001).has_value());
  out += ',';
  // The digits are the shortest that restore the float. Widened to a double first, the same number
  // would need 3.4028234663852886e+38.
  ASSERT_TRUE(AppendFloat32(out, 3.4028235e38f).has_value());
  EXPECT_EQ(out, "1e+21,1e-7,3.4028235e+38");

  // JSON has no notation for these values, so they fail instead of being written as null or as
  // text.
  const std::pair<double, const char*> bad[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {HUGE_VAL, "json: unsupported value: +Inf"},
      {-HUGE_VAL, "json: unsupported value: -Inf"},
  };
  for (const auto& [value, text] : bad) {
    std::string o = "x";
    auto status = AppendFloat64(o, value);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), text);
    EXPECT_NE(status.error().As<UnsupportedValueError>(), nullptr);
    EXPECT_EQ(o, "x");
  }
  EXPECT_FALSE(AppendFloat32(out, std::numeric_limits<float>::infinity()).has_value());
}

TEST(AppendTime, LayoutsOfTheFormatValue) {
  struct Case {
    base::Time t;
    std::string_view timefmt;
    std::string want;
  };
  const int64_t kSecond = 1714979289;  // 2024-05-06T07:08:09Z
  // Fractions are cut to microseconds, not rounded: 123456789 ns gives .123456. Trailing zeros are
  // dropped, so 500000 ns gives .0005, and 400 ns leaves no fraction at all. The third argument is
  // a zone offset in seconds: 7200 shows the same instant as 09:08:09+02:00.
  const Case cases[] = {
      {base::Time::FromUnix(kSecond, 123456789), "", R"("2024-05-06T07:08:09.123456Z")"},
      {base::Time::FromUnix(kSecond, 0), "date-time", R"("2024-05-06T07:08:09Z")"},
      {base::Time::FromUnix(kSecond, 500000), "", R"("2024-05-06T07:08:09.0005Z")"},
      {base::Time::FromUnix(kSecond, 400), "", R"("2024-05-06T07:08:09Z")"},
      {base::Time::FromUnix(kSecond, 0, 7200), "", R"("2024-05-06T09:08:09+02:00")"},
      {base::Time::FromUnix(kSecond, 0), "date", R"("2024-05-06")"},
  };
  for (const Case& c : cases) {
    std::string out;
    EncodeOptions opts;
    opts.timefmt = c.timefmt;
    AppendTime(out, c.t, opts);
    EXPECT_EQ(out, c.want);
  }
}

TEST(AppendBytes, Base64String) {
  std::string out;
  // Absent bytes are written as null, while present but empty bytes are written as an empty
  // string.
  AppendOptionalBytes(out, std::optional<std::string>());
  out += ',';
  AppendOptionalBytes(out, std::optional<std::string>(""));
  out += ',';
  // Four bytes make one full group of three and one byte left over, which is where the "=="
  // padding comes from.
  AppendBytes(out, "hi!?");
  EXPECT_EQ(out, R"(null,"","aGkhPw==")");
}

TEST(AppendNumber, Literals) {
  for (std::string ok : {"0", "-0", "12", "1.5", "1e5", "-1.25E-3", "0.0"}) {
    std::string out;
    ASSERT_TRUE(AppendNumber(out, ok).has_value()) << ok;
    EXPECT_EQ(out, ok);
  }
  std::string out;
  // The empty literal is the one text outside the JSON number grammar that is accepted, and it is
  // written as 0.
  ASSERT_TRUE(AppendNumber(out, "").has_value());
  EXPECT_EQ(out, "0");
  EXPECT_EQ(AppendNumber(out, "01").error().message(), R"(json: invalid number literal "01")");
  // A literal is copied as it stands, so the whole text has to match the grammar; even a trailing
  // space or newline is refused.
  for (std::string bad : {"01", "-", "1.", ".5", "1e", "+1", "1 ", "0x1", "1\n"}) {
    std::string o;
    auto status = AppendNumber(o, bad);
    ASSERT_FALSE(status.has_value()) << bad;
    EXPECT_EQ(status.error().message(), "json: invalid number literal " + base::Quote(bad));
  }
}

TEST(AppendRawJSON, AlwaysCompacts) {
  std::string out;
  ASSERT_TRUE(AppendRawJSON(out, " { \"a\" : \"<\" } ").has_value());
  out += ',';
  ASSERT_TRUE(AppendRawJSON(out, std::nullopt).has_value());
  EXPECT_EQ(out, R"({"a":"\u003c"},null)");

  std::string o = "keep";
  // An empty text is present but is not JSON, so it fails, whereas nullopt above is written as
  // null.
  auto status = AppendRawJSON(o, "");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "json: error calling MarshalJSON for type json.RawMessage: "
            "unexpected end of JSON input");
  EXPECT_NE(status.error().As<MarshalerError>(), nullptr);
  EXPECT_NE(status.error().As<SyntaxError>(), nullptr);  // the cause stays reachable
  EXPECT_EQ(o, "keep");
}

TEST(AppendMarshaled, CompactsUnlessSkipped) {
  const std::string spaced = R"({ "a" : "<" })";
  std::string out;
  ASSERT_TRUE(AppendMarshaled(out, spaced, "T").has_value());
  EXPECT_EQ(out, R"({"a":"\u003c"})");

  EncodeOptions skip;
  // Skipping compaction also skips the HTML escaping, so the '<' and the spaces come out as given.
  skip.skip_compaction = true;
  out.clear();
  ASSERT_TRUE(AppendMarshaled(out, spaced, "T", skip).has_value());
  EXPECT_EQ(out, spaced);

  auto invalid = AppendMarshaled(out, std::string("{"), "pkg.T");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().message(),
            "json: error calling MarshalJSON for type pkg.T: unexpected end of JSON input");

  // The writer also takes a Result. One that already failed is not written; its error is wrapped
  // with the type name in front.
  base::Result<std::string> failed = std::unexpected(base::Error("boom"));
  auto status = AppendMarshaled(out, failed, "pkg.T");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "json: error calling MarshalJSON for type pkg.T: boom");
}

TEST(MakeMarshalerError, SourceFunction) {
  // The third argument replaces the MarshalJSON that the errors in the other tests name.
  EXPECT_EQ(MakeMarshalerError("T", base::Error("e"), "MarshalText").message(),
            "json: error calling MarshalText for type T: e");
}

TEST(AppendSortedMap, ByteOrderOfKeyTexts) {
  // An unordered_map promises no order, so the order seen below must come from sorting. Bytes are
  // compared, which puts 'B' (0x42) before 'a' (0x61).
  std::unordered_map<std::string, int> m{{"b", 1}, {"B", 2}, {"a", 3}};
  std::string out;
  auto write = [](std::string& o, int v) -> base::Status {
    AppendInt(o, v);
    return {};
  };
  ASSERT_TRUE(AppendSortedMap(out, m, write).has_value());
  EXPECT_EQ(out, R"({"B":2,"a":3,"b":1})");

  // Integer keys are sorted by their text, not their amount: "10" comes before "9", although the
  // std::map itself yields 9 first.
  std::map<int, int> ints{{9, 1}, {10, 2}, {-1, 3}};
  out.clear();
  ASSERT_TRUE(AppendSortedMap(out, ints, write).has_value());
  EXPECT_EQ(out, R"({"-1":3,"10":2,"9":1})");

  out = "x";
  ASSERT_TRUE(AppendSortedMap(out, std::map<std::string, int>{}, write).has_value());
  EXPECT_EQ(out, "x{}");

  // The failure comes from writing a value, after the opening brace and a key may already be out,
  // so the output has to return to what it was.
  auto failing = [](std::string&, int) -> base::Status { return base::Fail("no"); };
  out = "x";
  EXPECT_FALSE(AppendSortedMap(out, m, failing).has_value());
  EXPECT_EQ(out, "x");
}

}  // namespace
}  // namespace kiv::json
