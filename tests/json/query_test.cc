/*
 * Checks how EncodeQuery flattens a JSON object into an ordered list of key and value pairs for a
 * URL query. The table crosses nesting and array formats with the kinds of value, and Render turns
 * each list into one string to compare. Keys and values appear there unescaped, brackets and
 * quotes included. The later tests cover empty roots, a refused format and the settings for single
 * fields.
 */
#include "kiv/json/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::json {
namespace {

// "k=v&k2=v2" in production order, so a case reads as one line.
std::string Render(const std::vector<QueryPair>& pairs) {
  std::string out;
  for (const QueryPair& p : pairs) {
    // Every pair adds at least an equals sign, so out is empty only before the first pair, even
    // when key and value are both empty.
    if (!out.empty()) out += '&';
    out += p.key + "=" + p.value;
  }
  return out;
}

struct QueryCase {
  const char* name;
  const char* json;
  NestedFormat nested;
  ArrayFormat array;
  const char* want;
};

class QueryFormatsTest : public testing::TestWithParam<QueryCase> {};

TEST_P(QueryFormatsTest, Encodes) {
  const QueryCase& c = GetParam();
  Document doc = Document::Parse(c.json);
  QuerySettings settings{.nested = c.nested, .array = c.array};
  auto pairs = EncodeQuery(doc.root(), settings);
  // Stops the test on an error, since the next line reads the pairs and there would be none.
  ASSERT_TRUE(pairs) << pairs.error().message();
  EXPECT_EQ(Render(*pairs), c.want);
}

constexpr auto kB = NestedFormat::kBrackets;
constexpr auto kD = NestedFormat::kDots;

// The comma format joins a list into one pair, the other two formats give one pair per element,
// and an empty list gives no pair in either kind, not even when nested. Numbers are written
// without an exponent or trailing zeros: 1e21 becomes a 1 with 21 zeros, and -2.50 becomes -2.5.
// An integer too large for a double to hold exactly still keeps all its digits. A key that already
// contains brackets is passed on as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryFormatsTest,
    testing::Values(
        QueryCase{"limit", R"({"limit":20})", kB, ArrayFormat::kBrackets, "limit=20"},
        QueryCase{"ids_brackets", R"({"ids":["a","b"]})", kB, ArrayFormat::kBrackets,
                  "ids[]=a&ids[]=b"},
        QueryCase{"ids_repeat", R"({"ids":["a","b"]})", kB, ArrayFormat::kRepeat, "ids=a&ids=b"},
        QueryCase{"ids_comma", R"({"ids":["a","b"]})", kB, ArrayFormat::kComma, "ids=a,b"},
        QueryCase{"comma_mixed", R"({"ids":[1,true,"x",null]})", kB, ArrayFormat::kComma,
                  "ids=1,true,x,null"},
        QueryCase{"comma_empty", R"({"ids":[]})", kB, ArrayFormat::kComma, ""},
        QueryCase{"comma_nested_empty", R"({"ids":[[],[]]})", kB, ArrayFormat::kComma, ""},
        QueryCase{"brackets_empty", R"({"ids":[]})", kB, ArrayFormat::kBrackets, ""},
        QueryCase{"bracket_name_kept", R"({"created_at[gte]":"x"})", kB, ArrayFormat::kBrackets,
                  "created_at[gte]=x"},
        QueryCase{"map_brackets", R"({"filter":{"kind":"a","n":{"m":1}}})", kB,
                  ArrayFormat::kBrackets, "filter[kind]=a&filter[n][m]=1"},
        QueryCase{"map_dots", R"({"filter":{"kind":"a","n":{"m":1}}})", kD, ArrayFormat::kBrackets,
                  "filter.kind=a&filter.n.m=1"},
        QueryCase{"list_of_maps", R"({"f":[{"a":1}]})", kB, ArrayFormat::kBrackets, "f[][a]=1"},
        QueryCase{"null_is_null_text", R"({"limit":null})", kB, ArrayFormat::kBrackets,
                  "limit=null"},
        QueryCase{"zero_and_empty", R"({"a":0,"b":""})", kB, ArrayFormat::kBrackets, "a=0&b="},
        QueryCase{"booleans", R"({"t":true,"f":false})", kB, ArrayFormat::kBrackets,
                  "t=true&f=false"},
        QueryCase{"big_float", R"({"x":1e21})", kB, ArrayFormat::kBrackets,
                  "x=1000000000000000000000"},
        QueryCase{"half", R"({"x":0.5,"y":3,"z":-2.50})", kB, ArrayFormat::kBrackets,
                  "x=0.5&y=3&z=-2.5"},
        QueryCase{"big_int_kept", R"({"x":12345678901234567890})", kB, ArrayFormat::kBrackets,
                  "x=12345678901234567890"},
        QueryCase{"empty_object", R"({})", kB, ArrayFormat::kBrackets, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QueryTest, MissingAndNullRootGiveNothing) {
  // A default View stands for a missing value. Like a null root it counts as success with no
  // pairs, not as an error.
  auto missing = EncodeQuery(View(), QuerySettings{});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  Document null_doc = Document::Parse("null");
  auto null_root = EncodeQuery(null_doc.root(), QuerySettings{});
  ASSERT_TRUE(null_root);
  EXPECT_TRUE(null_root->empty());
}

TEST(QueryTest, IndicesFormatIsRefused) {
  Document doc = Document::Parse(R"({"ids":["a"]})");
  // The refusal depends on the document holding an array, so ids is needed here to reach that
  // format.
  auto pairs = EncodeQuery(doc.root(), QuerySettings{.array = ArrayFormat::kIndices});
  ASSERT_FALSE(pairs);
  EXPECT_EQ(pairs.error().message(), "The array indices format is not supported yet");
}

TEST(QueryTest, CommandLineFlavour) {
  // The command line sends a missing value as an empty one and keeps empty comma lists.
  Document doc = Document::Parse(R"({"a":null,"tags":[]})");
  // Both extra settings turn round what the table shows, where null is sent as the word null and
  // an empty comma list vanishes.
  QuerySettings settings{
      .nested = kD, .array = ArrayFormat::kComma, .null_text = "", .comma_keeps_empty = true};
  auto pairs = EncodeQuery(doc.root(), settings);
  ASSERT_TRUE(pairs);
  EXPECT_EQ(Render(*pairs), "a=&tags=");
}

TEST(QueryTest, FieldFormats) {
  Document doc = Document::Parse(
      R"({"day":"2024-05-06T07:08:09.123456789+02:00","at":"2024-05-06T07:08:09.123456789Z",)"
      R"("days":["2024-01-02T00:00:00Z"],"zero":"0001-01-01T00:00:00Z","odd":"soon",)"
      R"("meta":{"kind":"x"},"u":"text","other":{"kind":"x"}})");
  // Each entry applies to the member with that key. For days, an array, the format reaches the
  // elements, and other has no entry, so it is flattened by the general rules.
  const QueryFieldFormat fields[] = {
      {.key = "day", .time = TimeFormat::kDate},
      {.key = "at", .time = TimeFormat::kDateTime},
      {.key = "days", .time = TimeFormat::kDate},
      {.key = "zero", .time = TimeFormat::kDateTime},
      {.key = "odd", .time = TimeFormat::kDate},
      {.key = "meta", .json_text = true},
      {.key = "u", .json_text = true},
  };
  auto pairs = EncodeQuery(doc.root(), SdkQuerySettings(fields));
  ASSERT_TRUE(pairs);
  // The fraction is cut, not rounded: .123456789 becomes .123456, where rounding would end in 7. A
  // time without a fraction gains none, and odd, which is no time, goes through unchanged. JSON
  // text keeps meta in one pair and leaves the quotes around u.
  EXPECT_EQ(Render(*pairs),
            "day=2024-05-06&at=2024-05-06T07:08:09.123456Z&days[]=2024-01-02&"
            "zero=0001-01-01T00:00:00Z&odd=soon&meta={\"kind\":\"x\"}&u=\"text\"&other[kind]=x");
}

}  // namespace
}  // namespace kiv::json
