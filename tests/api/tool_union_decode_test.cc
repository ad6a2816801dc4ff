// Reading a tool definition back into the tool unions: which member each object lands in, and
// that it goes out again as it came. The custom tool has no constant, so it must neither swallow
// a built-in tool that names itself by its `type` nor be moved to a built-in tool whose constants
// it does not carry. The create and count-tokens unions and their beta forms read alike.
#include <gtest/gtest.h>

#include <string>

#include <kiv/api/messages_tools.h>
#include <kiv/api/params_beta_tools.h>
#include <kiv/json/param_encode.h>

namespace {

struct Case {
  const char* input;  // written in declared key order, so that it comes out the same
  const char* member;
  const char* output = nullptr;  // when it does not: the custom tool always writes its name
};

const Case kCases[] = {
    // The tool searches name themselves by `type` (both spellings) and carry their constant name.
    {R"({"type":"tool_search_tool_regex_20251119","name":"tool_search_tool_regex"})", "regex"},
    {R"({"type":"tool_search_tool_regex","name":"tool_search_tool_regex"})", "regex"},
    {R"({"type":"tool_search_tool_bm25_20251119","name":"tool_search_tool_bm25"})", "bm25"},
    {R"({"type":"tool_search_tool_bm25","name":"tool_search_tool_bm25"})", "bm25"},
    {R"({"type":"tool_search_tool_regex","defer_loading":true,"name":"tool_search_tool_regex"})",
     "regex"},
    // Custom tools, with and without a schema and a type, stay custom.
    {R"({"name":"n"})", "tool"},
    {R"({"name":"n","type":"custom"})", "tool"},
    {R"({"input_schema":{"type":"object"},"name":"n"})", "tool"},
    {R"({"input_schema":{"properties":{"a":{}},"type":"object"},"name":"n","description":"d",)"
     R"("type":"custom"})",
     "tool"},
    // A custom tool may share a built-in tool's name without becoming it.
    {R"({"name":"bash"})", "tool"},
    {R"({"name":"tool_search_tool_regex"})", "tool"},
    // Incomplete or stray-keyed custom tools fit nothing perfectly; still no built-in tool whose
    // constants they contradict wins.
    {R"({"type":"custom"})", "tool", R"({"name":"","type":"custom"})"},
    {R"({"name":"n","type":"custom","max_uses":2})", "tool"},
    {R"({"name":"n","max_uses":2})", "tool"},
    // A built-in tool by its constant type, as before.
    {R"({"name":"bash","type":"bash_20250124"})", "bash"},
};

template <class U>
std::string MemberSet(const U& u) {
  if (u.of_tool) return "tool";
  if (u.of_bash_tool20250124) return "bash";
  if (u.of_tool_search_tool_bm25_20251119) return "bm25";
  if (u.of_tool_search_tool_regex20251119) return "regex";
  return "another";
}

template <class U>
class ToolUnionDecodeTest : public ::testing::Test {};

using ToolUnions =
    ::testing::Types<kiv::api::ToolUnionParam, kiv::api::MessageCountTokensToolUnionParam,
                     kiv::api::BetaToolUnionParam, kiv::api::BetaMessageCountTokensParamsToolUnion>;
TYPED_TEST_SUITE(ToolUnionDecodeTest, ToolUnions);

TYPED_TEST(ToolUnionDecodeTest, EachObjectLandsInItsOwnMemberAndGoesOutUnchanged) {
  for (const Case& c : kCases) {
    TypeParam u;
    ASSERT_TRUE(u.UnmarshalJSON(c.input)) << c.input;
    EXPECT_EQ(MemberSet(u), c.member) << c.input;
    EXPECT_EQ(kiv::json::Marshal(u).value_or("error"), c.output ? c.output : c.input);
  }
}

}  // namespace
