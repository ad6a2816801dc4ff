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

}  // namespace
}  // namespace kiv::apply
