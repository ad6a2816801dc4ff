// Reading a tool definition back into the tool unions: which member each object lands in, and
// that it goes out again as it came. The custom tool has no constant, so it must neither swallow
// a built-in tool that names itself by its `type` nor be moved to a built-in tool whose constants
// it does not carry. A contradicted constant weighs only through the constant hits, so a toolset
// of a kind newer than this library stays with the member whose keys it carries. The create and
// count-tokens unions and their beta forms read alike, and so does a definition inside a
// compaction block's tool change of an assistant turn, which goes into the next request.
#include <gtest/gtest.h>

#include <string>

#include <kiv/api/messages_tools.h>
#include <kiv/api/params_beta_blocks.h>
#include <kiv/api/params_beta_tools.h>
#include <kiv/json/param_encode.h>
#include <kiv/json/type_desc.h>
#include <kiv/json/union.h>
#include <kiv/sdk/messages/beta_thread.h>

namespace {

struct Case {
  const char* input;  // written in declared key order, so that it comes out the same
  const char* member;
  const char* output = nullptr;  // when it does not
  bool beta_only = false;        // a kind that only the beta unions hold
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
    {R"({"input_schema":{"type":"object"},"name":"web_search"})", "tool"},
    {R"({"input_schema":{"type":"object"},"name":"bash","type":"custom"})", "tool"},
    // Incomplete or stray-keyed custom tools fit nothing perfectly. A custom type or a schema
    // keeps them custom; without either, the web search tool knows every key.
    {R"({"type":"custom"})", "tool", R"({"name":"","type":"custom"})"},
    {R"({"name":"n","type":"custom","max_uses":2})", "tool"},
    {R"({"input_schema":{"type":"object"},"name":"n","max_uses":2})", "tool"},
    {R"({"name":"n","max_uses":2})", "web_search",
     R"({"max_uses":2,"name":"n","type":"web_search_20250305"})"},
    // A built-in tool by its constant type, as before.
    {R"({"name":"bash","type":"bash_20250124"})", "bash"},
    // Newer toolsets keep the member whose own keys they carry, and their type.
    {R"({"configs":{"navigate":{"enabled":true}},"type":"browser_toolset_20270101"})", "browser"},
    {R"({"configs":{"cursor_position":{"enabled":true}},"type":"computer_toolset_20270101"})",
     "computer"},
    {R"({"mcp_server_name":"files","type":"mcp_toolset_20270101"})", "mcp_toolset", nullptr, true},
    {R"({"mcp_server_name":"files","configs":{"read":{"enabled":false}},)"
     R"("type":"mcp_toolset_20270101"})",
     "mcp_toolset", nullptr, true},
    {R"({"mcp_server_name":"files","default_config":{"defer_loading":true},)"
     R"("type":"mcp_toolset_20270101"})",
     "mcp_toolset", nullptr, true},
    // A newer kind with no key of its own fits every constant-typed tool alike, and the first
    // of them wins: the bash tool, which adds its constant name when the object has none.
    {R"({"configs":{"screenshot":{"enabled":false}},"type":"computer_toolset_20270101"})",
     "browser"},
    {R"({"type":"browser_toolset_20270101"})", "bash",
     R"({"name":"bash","type":"browser_toolset_20270101"})"},
    {R"({"name":"x","type":"zz_new_kind"})", "bash"},
};

template <class U>
std::string MemberSet(const U& u) {
  if (u.of_tool) return "tool";
  if (u.of_bash_tool20250124) return "bash";
  if constexpr (requires { u.of_bash_tool20241022; }) {
    if (u.of_bash_tool20241022) return "bash";
  }
  if (u.of_web_search_tool20250305) return "web_search";
  if (u.of_browser_toolset20260801) return "browser";
  if (u.of_computer_toolset20260801) return "computer";
  if constexpr (requires { u.of_mcptoolset; }) {
    if (u.of_mcptoolset) return "mcp_toolset";
  }
  if (u.of_tool_search_tool_bm25_20251119) return "bm25";
  if (u.of_tool_search_tool_regex20251119) return "regex";
  return "another";
}

// What one reader made of a definition: the member it set and the text it writes back.
struct Reading {
  std::string member;
  std::string output;
};

template <class U>
struct UnionReader {
  static constexpr bool kBeta = requires(U u) { u.of_mcptoolset; };
  static std::string Wrap(const std::string& definition) { return definition; }
  static Reading Read(const std::string& text) {
    U u;
    if (!u.UnmarshalJSON(text)) return {"unread", ""};
    return {MemberSet(u), kiv::json::Marshal(u).value_or("error")};
  }
};

// A definition added by a compaction block of an assistant turn, read from a caller's text of it.
struct TurnReader {
  static constexpr bool kBeta = true;
  static std::string Wrap(const std::string& definition) {
    return R"({"content":[{"tool_changes":[{"tool":{"definition":)" + definition +
           R"(,"type":"tool_definition"},"type":"tool_addition"}],"type":"compaction"}],)"
           R"("role":"assistant"})";
  }
  static Reading Read(const std::string& text) {
    kiv::api::BetaMessageParam turn = kiv::sdk::messages::BetaTurnFromJSON(text);
    std::string output = kiv::sdk::messages::BetaTurnJSON(turn);
    if (!turn.of_assistant || !turn.of_assistant->content) return {"unread", output};
    const auto& block = turn.of_assistant->content->at(0);
    if (!block.of_compaction || !block.of_compaction->tool_changes) return {"unread", output};
    const auto& change = block.of_compaction->tool_changes->at(0);
    if (!change.of_tool_addition || !change.of_tool_addition->tool.of_tool_definition)
      return {"unread", output};
    return {MemberSet(change.of_tool_addition->tool.of_tool_definition->definition), output};
  }
};

template <class R>
class ToolUnionDecodeTest : public ::testing::Test {};

using Readers =
    ::testing::Types<UnionReader<kiv::api::ToolUnionParam>,
                     UnionReader<kiv::api::MessageCountTokensToolUnionParam>,
                     UnionReader<kiv::api::BetaToolUnionParam>,
                     UnionReader<kiv::api::BetaMessageCountTokensParamsToolUnion>, TurnReader>;
TYPED_TEST_SUITE(ToolUnionDecodeTest, Readers);

TYPED_TEST(ToolUnionDecodeTest, EachObjectLandsInItsOwnMemberAndGoesOutUnchanged) {
  for (const Case& c : kCases) {
    if (c.beta_only && !TypeParam::kBeta) continue;
    Reading r = TypeParam::Read(TypeParam::Wrap(c.input));
    EXPECT_EQ(r.member, c.member) << c.input;
    EXPECT_EQ(r.output, TypeParam::Wrap(c.output ? c.output : c.input));
  }
}

// The derived `type` key is built on the first read and kept for every later one.
TEST(ToolUnionDescTest, TheDerivedKeyIsKept) {
  for (const kiv::json::TypeDesc* desc :
       {&kiv::api::ToolUnionParam::Desc(), &kiv::api::MessageCountTokensToolUnionParam::Desc(),
        &kiv::api::BetaToolUnionParam::Desc(),
        &kiv::api::BetaMessageCountTokensParamsToolUnion::Desc()}) {
    ASSERT_NE(desc->derived, nullptr) << desc->name;
    EXPECT_EQ(&desc->derived(), &desc->derived());
    EXPECT_EQ(desc->derived().key, "type");
  }
}

}  // namespace
