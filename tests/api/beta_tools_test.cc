// Beta tool definitions as the service reports them back: the reply tool union picks its kind
// by "type" (the custom tool with or without one, the tool searches by either value), the
// toolset configs read member by member, a tool change carries its definition typed, and a
// received definition goes back through ToParam exactly as it came. The request side: the
// enum-typed members and the BM25 search's example inputs.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/api/beta_messages_blocks.h>
#include <kiv/api/beta_messages_tools.h>
#include <kiv/api/params_beta_tools.h>
#include <kiv/json/document.h>
#include <kiv/json/param_encode.h>

namespace kiv::api {
namespace {

using Kind = BetaResponseToolUnion::Kind;

// Callers keep the returned document in a named local for as long as they read records built on
// its root, and a new test should do the same.
json::Document Parse(std::string_view text) { return json::Document::Parse(std::string(text)); }

// A failed Marshal comes back as text starting with "error: ", so the comparison in the calling
// test fails and prints the reason instead of stopping at an empty result.
std::string Encode(const auto& v) {
  auto r = json::Marshal(v);
  return r ? *r : "error: " + r.error().message();
}

TEST(BetaResponseToolUnionTest, KindFollowsTheTypeExactly) {
  // One definition as the service would send it, with the kind that AsAny must pick for it.
  struct Case {
    std::string_view json;
    Kind kind;
  };
  // A missing "type" and an unknown one end differently: the second row has none and is still the
  // custom tool, while the last two rows have one that matches nothing and give kNone.
  // "Bash_20250124" differs from an accepted value only in the case of one letter, and
  // "bash_20990101" only in its date, so neither case folding nor prefix matching may creep in.
  const Case cases[] = {
      {R"({"type":"custom","name":"f","input_schema":{"type":"object"}})", Kind::kResponseTool},
      {R"({"name":"f","input_schema":{"type":"object"}})", Kind::kResponseTool},
      {R"({"type":"bash_20250124","name":"bash"})", Kind::kBashTool20250124},
      {R"({"type":"tool_search_tool_bm25_20251119"})", Kind::kToolSearchToolBm25_20251119},
      {R"({"type":"tool_search_tool_bm25"})", Kind::kToolSearchToolBm25_20251119},
      {R"({"type":"tool_search_tool_regex"})", Kind::kToolSearchToolRegex20251119},
      {R"({"type":"mcp_toolset","mcp_server_name":"srv"})", Kind::kMCPToolset},
      {R"({"type":"web_fetch_20260318"})", Kind::kWebFetchTool20260318},
      {R"({"type":"Bash_20250124"})", Kind::kNone},
      {R"({"type":"bash_20990101"})", Kind::kNone},
  };
  for (const Case& c : cases) {
    // Puts the row's JSON into the failure message, since the kinds alone would not tell which row
    // failed.
    SCOPED_TRACE(c.json);
    json::Document doc = Parse(c.json);
    EXPECT_EQ(BetaResponseToolUnion(doc.root()).AsAny().kind(), c.kind);
  }
}

TEST(BetaResponseToolUnionTest, CustomToolWithoutTypeReadsItsSchema) {
  // Three things are odd on purpose: there is no "type", "eager_input_streaming" is null, and the
  // schema holds a "$defs" key.
  json::Document doc = Parse(
      R"({"name":"lookup","input_schema":{"type":"object","properties":{"q":{}},"$defs":{}},
          "eager_input_streaming":null})");
  BetaResponseToolUnion tool(doc.root());
  // The type stays missing on the flat record; choosing the custom tool below does not fill one
  // in.
  EXPECT_TRUE(tool.Type().field.IsMissing());
  auto custom = tool.AsAny().Get<BetaResponseTool>();
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->Name().value, "lookup");
  // Null and missing are separate states: this key was sent as null, while "required" further down
  // was not sent at all.
  EXPECT_TRUE(custom->EagerInputStreaming().field.IsNull());
  auto schema = custom->InputSchema().value;
  EXPECT_TRUE(schema.Properties().value.contains("q"));
  EXPECT_TRUE(schema.Required().field.IsMissing());
  // The schema record has no member for "$defs", so the key is kept among the extra fields rather
  // than dropped.
  EXPECT_TRUE(schema.ExtraFields().contains("$defs"));
}

TEST(BetaResponseToolUnionTest, ToolsetConfigsReadMemberByMember) {
  // Inside "configs" the key "type" is one more tool entry with an object as its value, not the
  // text that selects a kind. It has to be read like "close_tab" beside it.
  json::Document browser = Parse(
      R"({"type":"browser_toolset_20260801","configs":{"double_click":{"enabled":false},
          "close_tab":{"defer_loading":true},"type":{"enabled":true}}})");
  auto configs = BetaResponseToolUnion(browser.root()).Configs().value;
  EXPECT_FALSE(configs.DoubleClick().value.Enabled().value);
  // The false value alone would not prove that the key was read, so the field's state is checked
  // as well.
  EXPECT_TRUE(configs.DoubleClick().value.Enabled().field.Valid());
  EXPECT_TRUE(configs.CloseTab().value.DeferLoading().value);
  EXPECT_TRUE(configs.Type().value.Enabled().value);
  EXPECT_TRUE(configs.Zoom().field.IsMissing());
  // The same entry is reached a second way, through the browser toolset's own record instead of
  // the flat union.
  auto toolset = BetaResponseToolUnion(browser.root()).AsBrowserToolset20260801();
  EXPECT_TRUE(toolset.Configs().value.DoubleClick().value.Enabled().field.Valid());

  // The per-tool entries of an MCP toolset are no members of the flat record; the toolset's
  // own view reads them.
  json::Document mcp = Parse(
      R"({"type":"mcp_toolset","mcp_server_name":"srv","configs":{"search":{"enabled":false}},
          "default_config":{"defer_loading":true},"tools":[{"name":"search","input_schema":{}}]})");
  BetaResponseToolUnion tool(mcp.root());
  // "default_config" is a member of the flat record, so it can be read before any kind is chosen.
  EXPECT_TRUE(tool.DefaultConfig().value.DeferLoading().value);
  auto set = tool.AsAny().Get<BetaMCPToolset>();
  ASSERT_TRUE(set);
  auto per_tool = set->Configs().value;
  // An MCP toolset's entries are looked up by tool name, unlike the browser toolset's fixed
  // accessors. The assertion stops the test before at() asks for a name that is not there.
  ASSERT_TRUE(per_tool.contains("search"));
  EXPECT_TRUE(per_tool.at("search").Enabled().field.Valid());
  ASSERT_EQ(set->Tools().value.size(), 1u);
  EXPECT_TRUE(set->Tools().value[0].Description().field.IsMissing());
}

TEST(BetaResponseToolUnionTest, ToolChangesCarryTheirDefinitionTyped) {
  constexpr std::string_view kChange =
      R"({"type":"tool_definition","definition":{"type":"web_search_20260318","name":"web_search",
          "max_uses":null,"user_location":{"type":"approximate","city":"Oslo"}}})";
  json::Document doc = Parse(kChange);
  // Two choices are made one after the other. The outer type "tool_definition" picks the change
  // record here, and the inner type "web_search_20260318" then picks the search tool from its
  // Definition().
  auto definition = BetaResponseToolAdditionBlockToolUnion(doc.root())
                        .AsAny()
                        .Get<BetaToolChangeToolDefinition>();
  // Get gives an empty result when another kind was chosen, so it is checked before the arrow is
  // used.
  ASSERT_TRUE(definition);
  auto search = definition->Definition().value.AsAny().Get<BetaWebSearchTool20260318>();
  ASSERT_TRUE(search);
  EXPECT_TRUE(search->MaxUses().field.IsNull());
  EXPECT_EQ(search->UserLocation().value.City().value, "Oslo");
  EXPECT_TRUE(search->UserLocation().value.Region().field.IsMissing());
  // A removal names tools only; a definition is no kind of it.
  EXPECT_EQ(BetaResponseToolRemovalBlockToolUnion(doc.root()).AsAny().kind(),
            BetaResponseToolRemovalBlockToolUnion::Kind::kNone);
}

TEST(BetaResponseToolUnionTest, ToParamSendsTheDefinitionBackAsReceived) {
  // Each row's record has its own ToParam, so the row carries a function that builds the record
  // from the view and encodes it; the loop then needs to know only text.
  struct Case {
    std::string_view name;
    std::string_view received;
    std::function<std::string(json::View)> resent;
  };
  const Case cases[] = {
      {"an undeclared member kept",
       R"({"type":"web_search_20250305","name":"web_search","later":{"x":[1, 2]}})",
       [](json::View v) { return Encode(BetaWebSearchTool20250305(v).ToParam()); }},
      {"a null kept null", R"({"type":"advisor_20260301","model":"m","max_tokens":null})",
       [](json::View v) { return Encode(BetaAdvisorTool20260301(v).ToParam()); }},
      {"a nested toolset config", R"({"enabled":true, "defer_loading":null})",
       [](json::View v) { return Encode(BetaComputerZoomConfig(v).ToParam()); }},
      {"URL sources", R"({"user_input":{"type":"none"}})",
       [](json::View v) { return Encode(BetaWebFetchURLSources(v).ToParam()); }},
      {"a null record", "null", [](json::View v) { return Encode(BetaUserLocation(v).ToParam()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Document doc = Parse(c.received);
    // The expected text is the received one without its spaces, so "[1, 2]" becomes "[1,2]". This
    // holds only while no row has a space inside a string or a line break between its members.
    std::string compact;
    for (char ch : c.received) {
      if (ch != ' ') compact += ch;
    }
    // Whole texts are compared, so the order of the keys must survive too, not just their values.
    EXPECT_EQ(c.resent(doc.root()), compact);
  }
}

TEST(BetaURLSourcesTest, UserInputKnowsAllAndNoneOnly) {
  json::Document doc = Parse(R"({"user_input":{"type":"only","tools":[]},
      "client_tool_results":{"type":"except","tools":[{"type":"tool_reference","name":"t"}]}})");
  BetaWebFetchURLSources sources(doc.root());
  auto user = sources.UserInput().value;
  // "only" is no kind of user input, so AsAny finds none. The AsAll accessor below does not look
  // at the type: it reads the same object and reports "only" as sent.
  EXPECT_EQ(user.AsAny().kind(), BetaWebFetchURLSourcesUserInputUnion::Kind::kNone);
  EXPECT_EQ(user.AsAll().Type().value, "only");
  // The sibling key has a union of its own, and there "except" is a known kind.
  auto except = sources.ClientToolResults().value.AsAny().Get<BetaWebFetchURLSourceExcept>();
  ASSERT_TRUE(except);
  ASSERT_EQ(except->Tools().value.size(), 1u);
  EXPECT_EQ(except->Tools().value[0].Name().value, "t");
  EXPECT_TRUE(sources.ServerToolResults().field.IsMissing());
}

TEST(BetaToolParamsTest, EnumMembersAndExampleInputsEncode) {
  // The name is never set here, yet it is expected in the output, after the members that were set.
  BetaToolSearchToolBm25_20251119Param bm25;
  bm25.type = "tool_search_tool_bm25";
  // A RawValue holds JSON text, so the quotes around weather belong to the value and reach the
  // output as they stand.
  bm25.input_examples = std::vector<std::map<std::string, json::RawValue>>{
      {{"query", json::RawValue{R"("weather")"}}}};
  EXPECT_EQ(Encode(bm25),
            R"({"type":"tool_search_tool_bm25","input_examples":[{"query":"weather"}],)"
            R"("name":"tool_search_tool_bm25"})");

  // The custom tool's name is always written, its type only when set.
  BetaToolParam custom;
  EXPECT_EQ(Encode(custom), R"({"name":""})");
  custom.type = "custom";
  EXPECT_EQ(Encode(custom), R"({"name":"","type":"custom"})");

  // Neither name nor type is set, and both are still written with their fixed values.
  BetaWebFetchTool20260318Param fetch;
  fetch.response_inclusion = "excluded";
  EXPECT_EQ(Encode(fetch),
            R"({"response_inclusion":"excluded","name":"web_fetch","type":"web_fetch_20260318"})");
}

}  // namespace
}  // namespace kiv::api
