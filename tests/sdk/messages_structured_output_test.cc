// Structured output into a record: the schema of a caller's record and of an API record, kept
// per type, and the reply's first text block decoded into the record.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <kiv/api/params_beta_request.h>
#include <kiv/json/writer.h>
#include <kiv/sdk/messages/message_service.h>
#include <kiv/sdk/messages/structured_output.h>
#include <kiv/sdk/options.h>

#include "../mock/mock_process.h"

namespace kiv::sdk::messages {
namespace {

// Weather holds a vector of these, so its schema has to nest an object inside an array, and `at`
// puts an array of numbers inside that object in turn.
struct Place {
  std::string name;
  std::vector<double> at;
};

// The defaulted comparison is needed by Gauge, whose own defaulted operator== compares `items`
// element by element.
struct Reading {
  int32_t count = 0;
  bool operator==(const Reading&) const = default;
};

// One member of each kind of number.
struct Gauge {
  int32_t humidity = 0;
  uint32_t level = 0;
  uint64_t serial = 0;
  int64_t big = 0;
  float ratio = 0;
  double mass = 0;
  std::vector<Reading> items;
  std::map<std::string, int8_t> codes;
  bool operator==(const Gauge&) const = default;
};

// The member types pick the schema forms: double gives "number", int64_t "integer", a vector an
// array with an item schema, and a map an object whose additionalProperties is the schema of its
// values. An optional member is described like its plain type but left out of "required".
struct Weather {
  std::string city;
  double celsius = 0;
  int64_t hour = 0;
  std::optional<std::string> note;
  std::vector<Place> places;
  std::map<std::string, bool> flags;
};

}  // namespace

// The unnamed namespace is closed before these specializations and opened again after them,
// because a template may be specialized only in a namespace that encloses it. Each specialization
// must also stand before the first use that would instantiate OutputFields for its type.
template <>
struct OutputFields<Place> {
  static constexpr auto kFields =
      std::make_tuple(OutputField("name", &Place::name), OutputField("at", &Place::at));
};
template <>
struct OutputFields<Reading> {
  static constexpr auto kFields = std::make_tuple(OutputField("count", &Reading::count));
};
template <>
struct OutputFields<Gauge> {
  static constexpr auto kFields = std::make_tuple(
      OutputField("humidity", &Gauge::humidity), OutputField("level", &Gauge::level),
      OutputField("serial", &Gauge::serial), OutputField("big", &Gauge::big),
      OutputField("ratio", &Gauge::ratio), OutputField("mass", &Gauge::mass),
      OutputField("items", &Gauge::items), OutputField("codes", &Gauge::codes));
};
template <>
struct OutputFields<Weather> {
  // Each entry pairs the JSON name with a member pointer. The order here is the order of
  // "properties" and "required" in the schema text, so moving an entry changes the string the
  // schema test expects.
  static constexpr auto kFields = std::make_tuple(
      OutputField("city", &Weather::city), OutputField("celsius", &Weather::celsius),
      OutputField("hour", &Weather::hour), OutputField("note", &Weather::note),
      OutputField("places", &Weather::places), OutputField("flags", &Weather::flags));
};

namespace {

TEST(OutputSchemaTest, CallerRecordAndApiRecord) {
  // The whole text is compared, so key order counts too. `note` appears under "properties" but not
  // under "required", and the "$schema" line is carried inside the outermost "description" only,
  // not in the nested Place object.
  EXPECT_EQ(
      OutputSchema<Weather>().value(),
      R"({"type":"object","properties":{"city":{"type":"string"},"celsius":{"type":"number"},)"
      R"("hour":{"type":"integer"},"note":{"type":"string"},"places":{"type":"array","items":)"
      R"({"type":"object","properties":{"name":{"type":"string"},"at":{"type":"array","items":)"
      R"({"type":"number"}}},"required":["name","at"],"additionalProperties":false}},)"
      R"("flags":{"type":"object","additionalProperties":{"type":"boolean"}}},)"
      R"("required":["city","celsius","hour","places","flags"],"additionalProperties":false,)"
      R"("description":"{$schema: https://json-schema.org/draft/2020-12/schema}"})");
  // A record whose single member may be absent still gets a "required" key, written as an empty
  // array.
  EXPECT_EQ(OutputSchema<api::BetaMetadataParam>().value(),
            R"({"type":"object","properties":{"user_id":{"type":"string"}},"required":[],)"
            R"("additionalProperties":false,)"
            R"("description":"{$schema: https://json-schema.org/draft/2020-12/schema}"})");
}

TEST(OutputSchemaTest, GeneratedOncePerType) {
  // The type is local to this test, so no other code can have put a schema for it into the cache
  // beforehand, and the count below starts from a true first call.
  struct Tag {};
  int made = 0;
  auto make = [&] {
    ++made;
    return std::string(R"({"type":"string"})");
  };
  ASSERT_TRUE(output_internal::CachedSchema(typeid(Tag), make));
  ASSERT_TRUE(output_internal::CachedSchema(typeid(Tag), make));
  // Both calls succeed but only the first runs `make`; the second is answered from what was kept
  // under the type's typeid.
  EXPECT_EQ(made, 1);
}

struct ParseCase {
  const char* what;
  const char* content;
  // Compared as a prefix, so a case may stop at the fixed part of the message when the rest is the
  // JSON parser's own wording.
  const char* error;  // empty: decodes
};

TEST(ParseOutputTest, FirstTextBlockIntoTheRecord) {
  // In the first case the tool_use block is passed over, the unknown key "extra" is ignored and
  // the missing `note` is no error. In the second, the first text block has the number 3 for
  // `city`, and the later block that would decode is not tried.
  const ParseCase cases[] = {
      {"the first text block",
       R"([{"type":"tool_use","id":"t","name":"f","input":{}},{"type":"text","text":)"
       R"("{\"city\":\"Oslo\",\"celsius\":-2.5,\"hour\":7,\"places\":[{\"name\":\"Frogner\",)"
       R"(\"at\":[59.9,10.7]}],\"flags\":{\"windy\":true},\"extra\":1}"}])",
       ""},
      {"a first text block that does not fit fails, however good a later one",
       R"([{"type":"text","text":"{\"city\":3}"},{"type":"text","text":"{\"city\":\"Oslo\"}"}])",
       "quorvelid: failed to parse structured output: city: cannot decode 3 as string"},
      {"a first text block that is no JSON", R"([{"type":"text","text":"Oslo"}])",
       "quorvelid: failed to parse structured output: "},
      {"tool uses only", R"([{"type":"tool_use","id":"t","name":"f","input":{}}])",
       "quorvelid: failed to parse structured output: no text content block found in response"},
  };
  for (const ParseCase& c : cases) {
    Owned<api::BetaMessage> message(std::string(R"({"content":)") + c.content + "}");
    // A fresh record for each case, so nothing decoded by an earlier one can satisfy the checks.
    Weather w;
    base::Status s = ParseOutput(*message, &w);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(s) << c.what << ": " << s.error().message();
      EXPECT_EQ(w.city, "Oslo");
      EXPECT_EQ(w.celsius, -2.5);
      EXPECT_EQ(w.hour, 7);
      EXPECT_FALSE(w.note);
      ASSERT_EQ(w.places.size(), 1u);
      EXPECT_EQ(w.places[0].at, (std::vector<double>{59.9, 10.7}));
      EXPECT_TRUE(w.flags["windy"]);
    } else {
      ASSERT_FALSE(s) << c.what;
      EXPECT_TRUE(s.error().message().starts_with(c.error))
          << c.what << ": " << s.error().message();
    }
  }
}

// The text goes through the JSON string writer, which adds the quotes and escapes. A case can
// therefore give its reply as plain JSON, without the doubled escaping that the cases of the test
// above carry.
Owned<api::BetaMessage> TextReply(std::string_view text) {
  std::string body = R"({"content":[{"type":"text","text":)";
  json::AppendString(body, text);
  return Owned<api::BetaMessage>(body + "}]}");
}

// A number fills a member only when the member can hold it; nothing wraps round, and a refusal
// names where the number was and how it was written, leaving the record as it was.
TEST(ParseOutputTest, NumbersFitTheirMembersOrFail) {
  // The starting record differs from a default one, with humidity 1 and one item of count 7. A
  // decode that reset or partly filled the record would show up in the comparison.
  Gauge start;
  start.humidity = 1;
  start.items = {{7}};
  struct Case {
    const char* reply;
    const char* error;                 // after "quorvelid: failed to parse structured output: "
    // Left null for a reply that must fail, which makes the expected record equal to `start`.
    void (*change)(Gauge&) = nullptr;  // what a reply that decodes changes in `start`
  };
  // The refused numbers lie just past a limit or would change silently: 4294967376 is 2^32 + 80
  // and would wrap to 80 in 32 bits. In the reply with three items, humidity 5 and the first two
  // counts are good, yet items[2] fails, so the record must still hold humidity 1 and its single
  // item.
  const Case cases[] = {
      {R"({"humidity":4294967376})", "humidity: 4294967376 does not fit a 32-bit integer"},
      {R"({"humidity":-2147483649})", "humidity: -2147483649 does not fit a 32-bit integer"},
      {R"({"humidity":2.5})", "humidity: 2.5 is not a whole number"},
      {R"({"humidity":1e-7})", "humidity: 1e-7 is not a whole number"},
      {R"({"level":-1})", "level: -1 does not fit an unsigned 32-bit integer"},
      {R"({"level":-0.5})", "level: -0.5 is not a whole number"},
      {R"({"serial":18446744073709551616})",
       "serial: 18446744073709551616 does not fit an unsigned 64-bit integer"},
      {R"({"big":9223372036854775808})", "big: 9223372036854775808 does not fit a 64-bit integer"},
      {R"({"ratio":1e300})", "ratio: 1e300 is beyond the range of a float"},
      {R"({"ratio":-3.5e38})", "ratio: -3.5e38 is beyond the range of a float"},
      {R"({"mass":1e400})", "mass: 1e400 is beyond the range of a double"},
      {R"({"humidity":5,"items":[{"count":1},{"count":2},{"count":3000000000}]})",
       "items[2].count: 3000000000 does not fit a 32-bit integer"},
      {R"({"codes":{"a b":300}})", R"(codes["a b"]: 300 does not fit an 8-bit integer)"},
      {R"({"humidity":"5"})", R"(humidity: cannot decode "5" as integer)"},
      // The whole ranges, whole numbers written with a fraction or exponent, nearest values.
      {R"({"humidity":-2147483648,"level":4294967295,"serial":18446744073709551615,)"
       R"("big":-9223372036854775808})",
       "",
       [](Gauge& g) {
         g.humidity = INT32_MIN;
         g.level = UINT32_MAX;
         g.serial = UINT64_MAX;
         g.big = INT64_MIN;
       }},
      {R"({"humidity":2.0,"level":1e3,"items":[{"count":-0}]})", "",
       [](Gauge& g) {
         // 2.0 and 1e3 count as whole numbers because their value is whole, however they are
         // written. The decoded array replaces the old items and is not added to them: the item
         // with count 7 is gone.
         g.humidity = 2;
         g.level = 1000;
         g.items = {{0}};
       }},
      {R"({"ratio":0.1,"mass":1e-400})", "", [](Gauge& g) { g.ratio = 0.1F; }},
      {R"({"ratio":3.4028235e38,"mass":1.7976931348623157e308})", "",
       [](Gauge& g) {
         // Decimal texts that round to the largest finite value are accepted. The range is judged
         // after rounding to the member's type, so 3.4028235e38 becomes FLT_MAX, while 3.5e38 has
         // no finite float near enough.
         g.ratio = FLT_MAX;
         g.mass = DBL_MAX;
       }},
      {R"({"ratio":1e-46,"mass":-4.9e-324})", "", [](Gauge& g) { g.mass = -4.9e-324; }},
  };
  for (const Case& c : cases) {
    Gauge want = start;
    if (c.change != nullptr) c.change(want);
    Gauge g = start;
    // The message is a temporary that lives to the end of this statement, long enough for the
    // decode; afterwards only `g` and the status are read.
    base::Status s = ParseOutput(*TextReply(c.reply), &g);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(s) << c.reply << ": " << s.error().message();
    } else {
      // A decode that wrongly succeeds yields an empty string here and fails the comparison, so
      // the error is never read from a good status.
      EXPECT_EQ(s ? "" : s.error().message(), std::string(kStructuredOutputError) + ": " + c.error)
          << c.reply;
    }
    // Checked for failures as well as successes. Numbers too small for their type are no failure
    // but become the nearest value: 1e-46 leaves the float at zero, as does 1e-400 the double, so
    // those cases change nothing in these members.
    EXPECT_TRUE(g == want) << c.reply;
  }
}

TEST(ParseOutputTest, ApiRecordAsDestination) {
  Owned<api::BetaMessage> message(
      R"({"content":[{"type":"text","text":"{\"user_id\":\"u_1\"}"}]})");
  api::BetaMetadataParam meta;
  ASSERT_TRUE(ParseOutput(*message, &meta));
  EXPECT_EQ(meta.user_id.value(), "u_1");
  Owned<api::BetaMessage> as_view;
  // The source message is a temporary, gone when the statement ends, and the ID is read after
  // that. The destination must therefore hold the decoded JSON itself and not point into the
  // source.
  ASSERT_TRUE(ParseOutput(
      *Owned<api::BetaMessage>(R"({"content":[{"type":"text","text":"{\"id\":\"m\"}"}]})"),
      &as_view));
  EXPECT_EQ(as_view->ID().value, "m");
}

TEST(NewStructuredTest, SendsTheSchemaAndFillsTheRecord) {
  mock::MockProcess mock;
  ASSERT_TRUE(mock.ok());
  ASSERT_TRUE(mock.Script(R"([{"method":"POST","path":"/v1/messages","once":true,"body":{
    "id":"msg_1","type":"message","role":"assistant","stop_reason":"end_turn",
    "content":[{"type":"text","text":"{\"city\":\"Bergen\",\"celsius\":4,\"hour\":1,\"places\":[],\"flags\":{}}"}]}}])"));
  // Environment defaults are switched off so that the machine's own settings cannot change the
  // request, and retries are zero so that one call means one request.
  BetaMessageService service({WithoutEnvironmentDefaults(), option::WithBaseURL(mock.url()),
                              option::WithAPIKey("sk-test"), option::WithMaxRetries(0)});
  api::BetaMessageNewParams params;
  params.model = "m";
  params.max_tokens = 10;
  Weather w;
  auto reply = service.NewStructured(base::Context::Background(), params, &w);
  ASSERT_TRUE(reply) << reply.error().message();
  // Two results are checked apart: `reply` tells whether the request succeeded, `parsed` whether
  // its text fitted the record.
  EXPECT_TRUE(reply->parsed);
  EXPECT_EQ(reply->message->ID().value, "msg_1");
  EXPECT_EQ(w.city, "Bergen");
  auto seen = mock.SeenRequests();
  ASSERT_EQ(seen.size(), 1u);
  json::Document body = json::Document::Parse(seen[0].body);
  json::View format = body.root().Get("output_config").Get("format");
  EXPECT_EQ(format.Get("type").String(), "json_schema");
  // Raw text is compared, so the generated schema must reach the request body byte for byte,
  // without its keys being reordered on the way.
  EXPECT_EQ(format.Get("schema").RawJSON(), OutputSchema<Weather>().value());
}

}  // namespace
}  // namespace kiv::sdk::messages
