/*
 * Covers how request records are turned into JSON: optional members, constants with a default, raw
 * values, and the metadata that can replace or extend a record's output. A sample record writes
 * its members through an encoder that consults the metadata first, and most tests set up such a
 * record and compare the encoded text. The remaining tests check the value writers directly,
 * including query text, string escaping and numbers that JSON cannot hold.
 */
#include "kiv/json/opt.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <kiv/json/constant.h>
#include <kiv/json/param_encode.h>
#include <kiv/json/param_meta.h>

namespace kiv::json {
namespace {

TEST(OptTest, States) {
  // An omitted value is neither valid nor null. It prints as the type's zero, and Or gives the
  // fallback 9 instead of that zero.
  Opt<int64_t> omitted;
  EXPECT_FALSE(omitted.Valid());
  EXPECT_TRUE(omitted.IsZero());
  EXPECT_FALSE(omitted.IsNull());
  EXPECT_EQ(omitted.String(), "0");
  EXPECT_EQ(omitted.Or(9), 9);

  Opt<int64_t> null = Opt<int64_t>::Null();
  EXPECT_FALSE(null.Valid());
  EXPECT_FALSE(null.IsZero());  // an omitzero member is still written, as null
  EXPECT_EQ(null.String(), "null");

  Opt<int64_t> stored;
  *stored.mutable_value() = 5;  // a value without a status counts as given
  EXPECT_TRUE(stored.Valid());
  EXPECT_FALSE(stored.IsZero());

  EXPECT_EQ(Opt<bool>(false).String(), "false");
  EXPECT_EQ(Opt<double>(0.7).String(), "0.7");
  EXPECT_EQ(Opt<double>().String(), "0");
  EXPECT_TRUE(Opt<std::string>("").Valid());  // set to the empty text is still set
}

// Plain values follow their own zero, so the integer 0 counts as omitted, while an optional is
// omitted only in its unset state.
TEST(OptTest, IsOmittedAndIsNull) {
  EXPECT_TRUE(IsOmitted(int64_t{0}));
  EXPECT_FALSE(IsOmitted(std::string("x")));
  EXPECT_TRUE(IsOmitted(Opt<std::string>()));
  EXPECT_FALSE(IsOmitted(Opt<std::string>::Null()));
  EXPECT_TRUE(IsNull(Opt<std::string>::Null()));
  EXPECT_FALSE(IsNull(std::string()));
}

// A request record as the generator writes one.
struct Sample {
  [[maybe_unused]] static constexpr std::string_view kTypeName = "quorvelid.Sample";
  std::string model;        // required: always written
  Opt<int64_t> max_tokens;  // omitted until set
  Opt<std::string> note;
  Constant<"sample"> type;  // always written, with its wire value when empty
  ParamMeta meta;

  // The order of the calls is the order of the members in the output. Finish must be returned on
  // both paths, since it carries the encoder's status.
  base::Status AppendJSON(std::string* out) const {
    ObjectEncoder e(out, meta);
    // A null marker or an override settles the whole output, so the members must not be written
    // after it.
    if (e.Decided()) return e.Finish();
    e.Member("model", model);
    e.OmitZero("max_tokens", max_tokens);
    e.OmitZero("note", note);
    e.Member("type", type);
    return e.Finish();
  }
};

std::string Encode(const Sample& s) {
  auto r = Marshal(s);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r.value_or("");
}

TEST(OptTest, EncodingOfOmittedNullAndSet) {
  Sample s;
  s.model = "m";
  EXPECT_EQ(Encode(s), R"({"model":"m","type":"sample"})");
  s.max_tokens = Opt<int64_t>::Null();
  s.note = std::string("<a&b>");
  EXPECT_EQ(Encode(s),
            R"({"model":"m","max_tokens":null,"note":"\u003ca\u0026b\u003e","type":"sample"})");
  // Assigning 0 sets the member, so it is written as 0 and not dropped as a zero value.
  s.max_tokens = 0;
  s.type = Constant<"sample">("other");
  EXPECT_EQ(Encode(s),
            R"({"model":"m","max_tokens":0,"note":"\u003ca\u0026b\u003e","type":"other"})");
}

struct MetaCase {
  const char* name;
  ParamMeta meta;
  const char* want;
};

// Takes the extras by value and moves them in, so a braced list can be given directly in the case
// table.
ParamMeta WithExtras(ExtraFields extras) {
  ParamMeta m;
  m.SetExtraFields(std::move(extras));
  return m;
}
ParamMeta WithOverride(std::string text) {
  ParamMeta m;
  m.SetOverride(std::move(text));
  return m;
}

TEST(OptTest, MetadataSlot) {
  // These two values call two setters in turn, and in both the later call decides: null replaces
  // the extras, and the extras replace the override.
  ParamMeta null_marker;
  null_marker.SetNull();
  ParamMeta extras_then_null = WithExtras({{"x", ExtraValue::Raw("1")}});
  extras_then_null.SetNull();
  ParamMeta override_then_extras = WithOverride(R"({"a":1})");
  override_then_extras.SetExtraFields({{"x", ExtraValue::Raw("2")}});
  // Overrides are compacted, not copied. Extras that match a written member replace it in place;
  // the others follow the record's own members in sorted order, so "alpha" comes before "zeta"
  // although it was given second. A dot in an extra's name is plain text and not a path.
  const MetaCase cases[] = {
      {"empty", ParamMeta(), R"({"model":"m","type":"sample"})"},
      {"null marker", null_marker, "null"},
      {"null wins over extras", extras_then_null, "null"},
      {"override", WithOverride(R"({ "kept" : [1, 2] })"), R"({"kept":[1,2]})"},
      {"override text null", WithOverride("null"), "null"},
      {"spaced null is an override", WithOverride(" null "), "null"},
      {"no extras keeps the override",
       [] {
         ParamMeta m = WithOverride("7");
         return m;
       }(),
       "7"},
      {"extras drop the override", override_then_extras, R"({"model":"m","type":"sample","x":2})"},
      {"extras in sorted order after the members",
       WithExtras({{"zeta", ExtraValue::Raw("1")}, {"alpha", ExtraValue::Raw(R"("a")")}}),
       R"({"model":"m","type":"sample","alpha":"a","zeta":1})"},
      {"extra replaces a member in place", WithExtras({{"model", ExtraValue::Raw(R"("n")")}}),
       R"({"model":"n","type":"sample"})"},
      {"omit removes a member", WithExtras({{"model", ExtraValue::Omit()}}),
       R"({"type":"sample"})"},
      {"omit of an absent member changes nothing", WithExtras({{"nope", ExtraValue::Omit()}}),
       R"({"model":"m","type":"sample"})"},
      {"an omitted member's extra is appended", WithExtras({{"max_tokens", ExtraValue::Raw("3")}}),
       R"({"model":"m","type":"sample","max_tokens":3})"},
      {"names are literal", WithExtras({{"a.b", ExtraValue::Raw("-1")}}),
       R"({"model":"m","type":"sample","a.b":-1})"},
      {"empty extras behave as none", WithExtras({}), R"({"model":"m","type":"sample"})"},
  };
  for (const MetaCase& c : cases) {
    Sample s;
    s.model = "m";
    s.meta = c.meta;
    EXPECT_EQ(Encode(s), c.want) << c.name;
  }
}

TEST(OptTest, ExtraFieldErrors) {
  Sample s;
  // An empty name cannot be written, so a value under it is an error, while a deletion under it
  // has nothing to remove and succeeds.
  s.meta.SetExtraFields({{"", ExtraValue::Raw("1")}});
  auto r = Marshal(s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "path cannot be empty");

  s.meta.SetExtraFields({{"", ExtraValue::Omit()}});  // an ignored deletion
  EXPECT_TRUE(Marshal(s).has_value());

  // Broken JSON must be refused on each route into the output: as an appended member, in place of
  // an existing one, and as an override.
  s.meta.SetExtraFields({{"bad", ExtraValue::Raw("{not json")}});
  EXPECT_FALSE(Marshal(s).has_value());
  s.meta.SetExtraFields({{"model", ExtraValue::Raw("{not json")}});  // in place of a member
  EXPECT_FALSE(Marshal(s).has_value());
  s.meta.SetOverride("{not json");
  EXPECT_FALSE(Marshal(s).has_value());
}

// Raw values go out compacted as the encoder writes every value; no number's digits change, so
// a large or precise number keeps its text.
TEST(OptTest, RawValuesAreCheckedAndCompacted) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: the encoding fails
  };
  // Empty text is written as null. Spaces between tokens go, but 2.50 and 1E+400 keep their
  // spelling, which a trip through a double would lose. Two values in one text, as in "1 2", are
  // refused.
  const Case cases[] = {
      {"", "null"},
      {R"({ "a" : [1, 2.50] })", R"({"a":[1,2.50]})"},
      {"{\n\t\"n\": 123456789012345678901234567890,\r\n \"e\": 1E+400 }\n",
       R"({"n":123456789012345678901234567890,"e":1E+400})"},
      {R"(["a <b> & c", "\u003c"])", R"(["a \u003cb\u003e \u0026 c","\u003c"])"},
      {"{not json", nullptr},
      {"1 2", nullptr},
  };
  for (const Case& c : cases) {
    std::string out;
    base::Status s = AppendValue(&out, RawValue{c.text});
    if (c.want == nullptr) {
      EXPECT_FALSE(s.has_value()) << c.text;
    } else {
      ASSERT_TRUE(s.has_value()) << c.text;
      EXPECT_EQ(out, c.want) << c.text;
    }
  }
}

// Very small and very large numbers are spelled out in full, such as 1e21 as a 1 followed by 21
// zeros.
TEST(OptTest, QueryTextOfFloatsHasNoExponent) {
  EXPECT_EQ(QueryText(0.0000001), "0.0000001");
  EXPECT_EQ(QueryText(1e21), "1000000000000000000000");
  EXPECT_EQ(QueryText(0.5), "0.5");
}

TEST(OptTest, OverrideHelper) {
  // Without an argument the helper marks the record as null; with text it stores an override,
  // which is then encoded in place of the members.
  Sample none = Override<Sample>();
  EXPECT_TRUE(none.meta.IsNull());
  Sample text = Override<Sample>(R"({"raw":true})");
  EXPECT_EQ(Encode(text), R"({"raw":true})");
}

TEST(OptTest, ConstantTypes) {
  using Text = Constant<"text">;
  // An empty constant reads as its default, and a given text takes its place without changing what
  // Default returns.
  EXPECT_EQ(Text().Value(), "text");
  EXPECT_EQ(Text("image").Value(), "image");
  EXPECT_EQ(Text("image").Default(), "text");
  EXPECT_EQ(ValueOf<Constant<"user.tool_result">>(), "user.tool_result");
  std::string out;
  ASSERT_TRUE(AppendValue(&out, Constant<"session.status_idle">()));
  EXPECT_EQ(out, R"("session.status_idle")");
}

TEST(OptTest, StringEscaping) {
  std::string out;
  AppendQuoted(&out, std::string("q\"\\\x01\t\xe2\x80\xa8\xff", 9));
  EXPECT_EQ(out, R"("q\"\\\u0001\t\u2028\ufffd")");
  out.clear();
  // JSON has no spelling for NaN, so the writer has to report an error.
  EXPECT_FALSE(AppendValue(&out, std::numeric_limits<double>::quiet_NaN()).has_value());
}

}  // namespace
}  // namespace kiv::json
