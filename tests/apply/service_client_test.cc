#include "apply/service_client.h"

#include <gtest/gtest.h>

namespace kiv::apply {
namespace {

// A reply is read as a stream decoder reads it: its first value, which must be an object.
TEST(ServiceClientTest, DecodeObjectReadsTheFirstValue) {
  struct Case {
    std::string_view reply;
    std::string want;  // the object as JSON, or the error
    bool ok;
  } cases[] = {
      {"", "{}", true},
      {" \r\n", "{}", true},
      {"null", "{}", true},
      {R"({"id":"agent_1"} {"id":"agent_2"})", R"({"id":"agent_1"})", true},
      {R"( {"version":123456789012345678901234})", R"({"version":123456789012345678901234})", true},
      {"[1]", "decoding API response: expected an object, got a list", false},
      {R"({"id":)", "decoding API response: unexpected EOF", false},
  };
  for (const Case& c : cases) {
    base::Result<Object> got = DecodeObject(c.reply);
    ASSERT_EQ(got.has_value(), c.ok) << c.reply;
    EXPECT_EQ(c.ok ? *json::ToJson(Value(*got)) : got.error().message(), c.want) << c.reply;
  }
}

// Read packed, a reply holds what the tree reader makes of it: numbers as their literals, null
// as no value, the last of a repeated key; what that reader refuses is refused.
TEST(ServiceClientTest, DecodeObjectReadsAsTheTreeReaderDoes) {
  const std::string_view replies[] = {
      R"({"a":{"n":1.50e3,"big":123456789012345678901234,"neg":-0,"f":false,"t":true}})",
      R"({"a":[null,{"z":null,"y":[]}],"b":"\u00e9\ud83d\ude00"})",
      R"({"a":{"k":1,"k":2},"b":[{"x":1,"x":{"y":2}}]})",
      R"({"a":{"s":"\ud800"}})",
      "{\"a\":{\"s\":\"\xff\"}}",
      R"({"a":[01]})",
      R"({"a":{"b":1,}})",
  };
  for (std::string_view reply : replies) {
    base::Result<Value> tree = json::ParseJSON(reply);
    base::Result<Object> got = DecodeObject(reply);
    ASSERT_EQ(got.has_value(), tree.has_value()) << reply;
    if (tree) {
      EXPECT_EQ(*json::ToJson(Value(*got)), *json::ToJson(*tree)) << reply;
    }
  }
  base::Result<Object> packed = DecodeObject(R"({"a":{"b":[1,2]}})");
  ASSERT_TRUE(packed);
  EXPECT_NE(packed->at("a").packed(), nullptr);
}

}  // namespace
}  // namespace kiv::apply
