// What the field accessors of request unions give where a member holds nothing: a tool
// confirmation's result whenever the confirmation is set, and a list, never nothing, from the
// list accessors of the unions that promise one (the answering member's own list, else an empty
// one), whether the caller holds the union const or not. Each case is also written out, since
// the accessors must not change what a union sends.
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <kiv/api/agent_tools.h>
#include <kiv/api/agents.h>
#include <kiv/api/batches.h>
#include <kiv/api/bedrock_event_params.h>
#include <kiv/api/bedrock_params.h>
#include <kiv/api/environments.h>
#include <kiv/api/messages_block_params.h>
#include <kiv/api/messages_documents.h>
#include <kiv/api/messages_tools.h>
#include <kiv/api/organization_params_nested.h>
#include <kiv/api/params_beta_blocks.h>
#include <kiv/api/params_beta_request.h>
#include <kiv/api/params_beta_results.h>
#include <kiv/api/params_beta_tools.h>
#include <kiv/api/session_params.h>
#include <kiv/api/vaults.h>
#include <kiv/json/opt.h>
#include <kiv/json/param_encode.h>

namespace kiv::api {
namespace {

// An encoding failure comes back as text and not as a test failure of its own. The comparison in
// the caller then fails and prints the message next to the expected JSON.
std::string Encode(const auto& v) {
  auto r = json::Marshal(v);
  return r ? *r : "error: " + r.error().message();
}

// ----- a tool confirmation's result -----

template <class Union>
void ExpectResults() {
  using Confirmation = BetaManagedAgentsUserToolConfirmationEventParams;
  // A case fills the union from `set`, or else from `json`, or leaves it without a member when
  // both are empty. `result` is optional so that a null pointer from GetResult (nullopt) and a
  // pointer to an empty string ("") count as different answers.
  struct Case {
    std::string_view what;
    std::optional<Confirmation> set;    // built in code; unset: read from `json`
    std::string_view json;              // "" leaves every member unset
    std::optional<std::string> result;  // nullopt: GetResult gives nothing
    std::string_view written;
  };
  // The three later records are copied from `unset` after its id is filled in, so all of them
  // carry "tu_1". `unset`, `empty` and `null` give the same answer "" but are written differently:
  // without the key, with "" and with null.
  Confirmation unset, allow, empty, null;
  unset.tool_use_id = "tu_1";
  allow = unset;
  allow.result = std::string("allow");
  empty = unset;
  empty.result = std::string();
  null = unset;
  null.result = json::Opt<std::string>::Null();
  // For example, "result unset" expects a pointer to "" while the JSON has no `result` key. The
  // two cases read from text with `type` first expect it last, since the output follows the
  // record's own key order and not the input's.
  const Case cases[] = {
      {"no member", std::nullopt, "", std::nullopt, "null"},
      {"another member", std::nullopt, R"({"type":"user.interrupt"})", std::nullopt,
       R"({"type":"user.interrupt"})"},
      {"result unset", unset, "", "", R"({"tool_use_id":"tu_1","type":"user.tool_confirmation"})"},
      {"result set", allow, "", "allow",
       R"({"result":"allow","tool_use_id":"tu_1","type":"user.tool_confirmation"})"},
      {"result set empty", empty, "", "",
       R"({"result":"","tool_use_id":"tu_1","type":"user.tool_confirmation"})"},
      {"result null", null, "", "",
       R"({"result":null,"tool_use_id":"tu_1","type":"user.tool_confirmation"})"},
      {"read without the key", std::nullopt,
       R"({"type":"user.tool_confirmation","tool_use_id":"tu_1"})", "",
       R"({"tool_use_id":"tu_1","type":"user.tool_confirmation"})"},
      {"read with the key", std::nullopt,
       R"({"type":"user.tool_confirmation","tool_use_id":"tu_1","result":"deny"})", "deny",
       R"({"result":"deny","tool_use_id":"tu_1","type":"user.tool_confirmation"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new union for each case keeps a member set by one case from being seen in the next.
    Union event;
    if (c.set) {
      event.of_user_tool_confirmation = *c.set;
    } else if (!c.json.empty()) {
      // ASSERT_TRUE returns from the function on failure, which is why this helper has to return
      // void. Going on with an unread union would give misleading answers below.
      ASSERT_TRUE(event.UnmarshalJSON(c.json));
    }
    // A null pointer means that no confirmation is set. The string is copied into an optional so
    // that both outcomes can be compared with `c.result` in one check.
    const std::string* got = event.GetResult();
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.result);
    if (got) {
      // The address is compared as well as the text, so a pointer to some shared empty string
      // would not pass. This holds for the unset and null results too.
      EXPECT_EQ(got, &event.of_user_tool_confirmation->result.value());  // into the record
    }
    // Encoding comes after the read on purpose: if GetResult had filled in an unset result, a
    // `"result":""` would turn up here.
    EXPECT_EQ(Encode(event), c.written);
  }
}

// Each call has a scope of its own, so its trace message ends with it and a failure names the
// right family of events.
TEST(UnionAccessorAnswersTest, ResultOfAConfirmationAlsoWhenEmpty) {
  {
    SCOPED_TRACE("first-party events");
    ExpectResults<BetaManagedAgentsEventParamsUnion>();
  }
  {
    SCOPED_TRACE("Bedrock events");
    ExpectResults<BetaManagedAgentsBedrockEventParamsUnion>();
  }
}

// ----- lists -----

struct ListCase {
  std::string_view json;  // the union as read back, which it also writes; "" sets no member
  std::size_t size;       // the length of the list that the accessor gives
};

// `get` reads the list from a const union, as a caller that only reads does, and from the
// non-const one, as the caller who just decoded or filled it does: both give the one read-only
// list.
template <class Union, class Get>
void ExpectLists(std::string_view accessor, Get get, std::initializer_list<ListCase> cases) {
  using List = decltype(get(std::declval<Union&>()));
  // Checked at compile time: the const and non-const accessors must have exactly the same return
  // type, so a writable list from the non-const one does not compile.
  static_assert(std::is_same_v<List, decltype(get(std::declval<const Union&>()))>);
  // `std::is_const_v` is false for a reference type itself, so the reference is removed before the
  // test. A list returned by value fails the first half of the condition.
  static_assert(std::is_lvalue_reference_v<List> && std::is_const_v<std::remove_reference_t<List>>,
                "a read-only reference to the list, never a pointer");
  for (const ListCase& c : cases) {
    // The trace holds the accessor and the JSON, because many tests run through this one loop and
    // the line number alone would not tell which case failed.
    SCOPED_TRACE(std::string(accessor) + " of " +
                 std::string(c.json.empty() ? "no member" : c.json));
    Union u;
    if (!c.json.empty()) {
      ASSERT_TRUE(u.UnmarshalJSON(c.json));
    }
    // `std::as_const` picks the const overload and the plain call the other one. Both are bound as
    // references, since a copy would make the address comparison below meaningless.
    const auto& read = get(std::as_const(u));
    const auto& held = get(u);
    EXPECT_EQ(read.size(), c.size);
    EXPECT_EQ(held.size(), c.size);
    // Equal sizes could also come from two copies. Equal addresses show that both overloads give
    // one list, also when it is the empty one.
    EXPECT_EQ(&held, &read);
    // The input doubles as the expected output, so a case has to be written in the order in which
    // the encoder writes the keys, such as `allowed_hosts` before `type`. A union without a member
    // is written as null.
    EXPECT_EQ(Encode(u), c.json.empty() ? "null" : c.json);
  }
}

// The list accessor named, called on the union as it is passed, const or not.
#define LIST_OF(name) [](auto& u) -> decltype(auto) { return u.name(); }

TEST(UnionAccessorAnswersTest, NetworkingAndWorkspaceListsAreEmptyOtherwise) {
  // LIST_OF makes a generic lambda whose `decltype(auto)` keeps the accessor's reference. With a
  // plain `auto` the lambda would return a copy, and the static checks in ExpectLists would reject
  // it.
  ExpectLists<BetaCloudConfigParamsNetworkingUnion>(
      "GetAllowedHosts", LIST_OF(GetAllowedHosts),
      {{"", 0},
       {R"({"type":"unrestricted"})", 0},
       {R"({"type":"limited"})", 0},
       {R"({"allowed_hosts":["a.example"],"type":"limited"})", 1}});
  // The cases go from no member, through a member that has no such list and one whose list is
  // unset, to a filled list. The two hosts make sure that the real length is given and not just
  // "not empty".
  ExpectLists<BetaManagedAgentsCredentialNetworkingParamsUnion>(
      "GetAllowedHosts", LIST_OF(GetAllowedHosts),
      {{"", 0},
       {R"({"type":"unrestricted"})", 0},
       {R"({"type":"limited"})", 0},
       {R"({"allowed_hosts":["a.example","b.example"],"type":"limited"})", 2}});
  // Two members hold a list here, `include` and `exclude`. They are filled with one and two ids,
  // so the accessor has to read the member that is set and not a fixed one.
  ExpectLists<BetaTelemetryDestinationWorkspacesParamsUnion>(
      "GetWorkspaceIDs", LIST_OF(GetWorkspaceIDs),
      {{"", 0},
       {R"({"type":"all"})", 0},
       {R"({"type":"include"})", 0},
       {R"({"workspace_ids":["w1"],"type":"include"})", 1},
       {R"({"type":"exclude"})", 0},
       {R"({"workspace_ids":["w1","w2"],"type":"exclude"})", 2}});
}

TEST(UnionAccessorAnswersTest, AgentListsAreEmptyOtherwise) {
  ExpectLists<BetaManagedAgentsMultiagentParamsUnion>(
      "GetAgents", LIST_OF(GetAgents),
      {{"", 0},
       {R"({"type":"multiagent_20261001"})", 0},
       {R"({"type":"coordinator"})", 0},
       {R"({"agents":["agent_1"],"type":"coordinator"})", 1}});
  // The list mixes a plain agent id with a `self` object, and both count as entries, so the size
  // is 2.
  ExpectLists<BetaManagedAgentsBedrockMultiagentParamsUnion>(
      "GetAgents", LIST_OF(GetAgents),
      {{"", 0},
       {R"({"type":"coordinator"})", 0},
       {R"({"agents":["agent_1",{"type":"self"}],"type":"coordinator"})", 2}});
  // Both unions read the same JSON, so they share one table. The union is a template argument and
  // has to be known at compile time, hence the branch inside the loop.
  for (bool workflows : {false, true}) {
    SCOPED_TRACE(workflows ? "workflows" : "subagents");
    // The array behind a named initializer list lives as long as the list itself, so it is still
    // valid when passed to either call below.
    const std::initializer_list<ListCase> cases = {
        {"", 0},
        {R"({"type":"disabled"})", 0},
        {R"({"type":"enabled"})", 0},
        {R"({"predefined_agents":["agent_1"],"type":"enabled"})", 1}};
    if (workflows) {
      ExpectLists<BetaManagedAgentsMultiagentWorkflowsParamsUnion>(
          "GetPredefinedAgents", LIST_OF(GetPredefinedAgents), cases);
    } else {
      ExpectLists<BetaManagedAgentsMultiagentSubagentsParamsUnion>(
          "GetPredefinedAgents", LIST_OF(GetPredefinedAgents), cases);
    }
  }
  // The two objects differ in their type alone. The first refers to an agent and has no lists of
  // its own; the second can hold overrides, but here its lists are unset. Both have to answer with
  // an empty list.
  const char* reference = R"({"id":"agent_1","type":"agent"})";
  const char* overrides = R"({"id":"agent_1","type":"agent_with_overrides"})";
  // The case `"agent_1"` has its quotes inside the raw string, so it is a JSON string that sets
  // the id form of the union. The case "" before it sets nothing.
  ExpectLists<BetaSessionNewParamsAgentUnion>(
      "GetMCPServers", LIST_OF(GetMCPServers),
      {{"", 0},
       {R"("agent_1")", 0},
       {reference, 0},
       {overrides, 0},
       {R"({"id":"agent_1","mcp_servers":[{"name":"m","url":"https://m.example","type":"url"}],)"
        R"("type":"agent_with_overrides"})",
        1}});
  ExpectLists<BetaSessionNewParamsAgentUnion>(
      "GetSkills", LIST_OF(GetSkills),
      {{reference, 0},
       {overrides, 0},
       {R"({"id":"agent_1","skills":[{"skill_id":"s","type":"custom"}],)"
        R"("type":"agent_with_overrides"})",
        1}});
  ExpectLists<BetaSessionNewParamsAgentUnion>(
      "GetTools", LIST_OF(GetTools),
      {{"", 0},
       {reference, 0},
       {overrides, 0},
       {R"({"id":"agent_1","tools":[{"type":"agent_toolset_20260401"}],)"
        R"("type":"agent_with_overrides"})",
        1}});
  // The `read` tool has no domain list, while `web_fetch` and `web_search` each have one, so both
  // are filled in turn. In these records `type` is written before `name`, unlike in the tool
  // definitions further down.
  ExpectLists<BetaManagedAgentsAgentToolConfigParamsUnion>(
      "GetAllowedDomains", LIST_OF(GetAllowedDomains),
      {{"", 0},
       {R"({"type":"read","name":"read"})", 0},
       {R"({"type":"web_fetch","name":"web_fetch"})", 0},
       {R"({"allowed_domains":["a.example"],"type":"web_fetch","name":"web_fetch"})", 1},
       {R"({"allowed_domains":["a.example"],"type":"web_search","name":"web_search"})", 1}});
  // The same members are read through the second list. Filling `blocked_domains` in both web tools
  // shows that the accessor does not stop at the first of them.
  ExpectLists<BetaManagedAgentsAgentToolConfigParamsUnion>(
      "GetBlockedDomains", LIST_OF(GetBlockedDomains),
      {{"", 0},
       {R"({"type":"read","name":"read"})", 0},
       {R"({"type":"web_search","name":"web_search"})", 0},
       {R"({"blocked_domains":["a.example"],"type":"web_fetch","name":"web_fetch"})", 1},
       {R"({"blocked_domains":["a.example"],"type":"web_search","name":"web_search"})", 1}});
}

// A request's container gives the skills of a container object; a container id, or an object
// without skills, gives an empty list.
TEST(UnionAccessorAnswersTest, ContainerSkillsAreEmptyOtherwise) {
  // The container with `"skills":[]` answers with size 0 like one without the key, yet it is
  // written back with its empty list. The accessor hides that difference and the encoding has to
  // keep it.
  const std::initializer_list<ListCase> cases = {
      {"", 0},
      {R"("container_1")", 0},
      {R"({"id":"container_1"})", 0},
      {R"({"skills":[]})", 0},
      {R"({"id":"container_1","skills":[{"skill_id":"s","type":"custom"}]})", 1},
      {R"({"skills":[{"skill_id":"a","type":"anthropic"},{"skill_id":"b","type":"custom"}]})", 2}};
  // The container of a plain request and that of a batch entry are separate types, so the same
  // table is run on both to keep their answers alike.
  ExpectLists<BetaMessageNewParamsContainerUnion>("GetSkills", LIST_OF(GetSkills), cases);
  ExpectLists<BetaMessageBatchNewParamsRequestParamsContainerUnion>("GetSkills", LIST_OF(GetSkills),
                                                                    cases);
}

TEST(UnionAccessorAnswersTest, ToolFilterListsAreEmptyOtherwise) {
  // `only` and `except` carry tools, while `all` and `none` do not. Each of the first two appears
  // with and without its list, since an unset list has to answer like an absent one.
  const std::initializer_list<ListCase> managed = {
      {"", 0},
      {R"({"type":"all"})", 0},
      {R"({"type":"none"})", 0},
      {R"({"type":"only"})", 0},
      {R"({"tools":[{"name":"a","type":"tool_reference"}],"type":"only"})", 1},
      {R"({"type":"except"})", 0},
      {R"({"tools":[{"name":"a","type":"tool_reference"}],"type":"except"})", 1}};
  ExpectLists<BetaManagedAgentsWebFetchURLSourceToolFilterUnionParam>("GetTools", LIST_OF(GetTools),
                                                                      managed);
  // The rule that may be a shorthand string answers through its inner union, and with an empty
  // list while the string is set.
  ExpectLists<BetaManagedAgentsWebFetchURLSourceToolFilterParamsUnion>(
      "GetTools", LIST_OF(GetTools),
      {{"", 0},
       {R"("all")", 0},
       {R"({"type":"only"})", 0},
       {R"({"tools":[{"name":"a","type":"tool_reference"}],"type":"except"})", 1}});
  // The filters for client and server tool results, standard and beta, are four separate unions.
  // They read the managed filter's JSON unchanged, so its table serves them too.
  ExpectLists<WebFetchURLSourcesClientToolResultsUnionParam>("GetTools", LIST_OF(GetTools),
                                                             managed);
  ExpectLists<WebFetchURLSourcesServerToolResultsUnionParam>("GetTools", LIST_OF(GetTools),
                                                             managed);
  ExpectLists<BetaWebFetchURLSourcesClientToolResultsUnionParam>("GetTools", LIST_OF(GetTools),
                                                                 managed);
  ExpectLists<BetaWebFetchURLSourcesServerToolResultsUnionParam>("GetTools", LIST_OF(GetTools),
                                                                 managed);
}

TEST(UnionAccessorAnswersTest, EventContentListsAreEmptyOtherwise) {
  const char* search_result =
      R"({"content":[{"text":"t","type":"text"}],"source":"s","title":"","type":"search_result"})";
  // A text block has no inner content, so GetContent gives an empty list for it and does not count
  // the block itself. The search result answers with its own blocks, one in the last case.
  const std::initializer_list<ListCase> blocks = {
      {"", 0},
      {R"({"text":"t","type":"text"})", 0},
      {R"({"source":"s","title":"","type":"search_result"})", 0},
      {search_result, 1}};
  ExpectLists<BetaManagedAgentsUserToolResultEventParamsContentUnion>("GetContent",
                                                                      LIST_OF(GetContent), blocks);
  ExpectLists<BetaManagedAgentsUserCustomToolResultEventParamsContentUnion>(
      "GetContent", LIST_OF(GetContent), blocks);
  // A define-outcome event has no content list, and a user message without the key has an unset
  // one. Both give size 0, and neither gains a `content` key when written.
  ExpectLists<BetaSessionNewParamsInitialEventUnion>(
      "GetContent", LIST_OF(GetContent),
      {{"", 0},
       {R"({"description":"d","type":"user.define_outcome"})", 0},
       {R"({"type":"user.message"})", 0},
       {R"({"content":[{"text":"hi","type":"text"}],"type":"user.message"})", 1}});
}

TEST(UnionAccessorAnswersTest, FederationKeysAreEmptyOtherwise) {
  // Only the inline form holds keys; the discovery and URL forms answer with an empty list.
  // Creating and updating an issuer use separate unions, each also in a beta form, so the table
  // runs four times.
  const std::initializer_list<ListCase> cases = {
      {"", 0},
      {R"({"type":"discovery"})", 0},
      {R"({"url":"https://k.example","type":"explicit_url"})", 0},
      {R"({"type":"inline"})", 0},
      {R"({"keys":[{"kty":"RSA"}],"type":"inline"})", 1}};
  ExpectLists<OrganizationFederationIssuerNewParamsJWKSUnion>("GetKeys", LIST_OF(GetKeys), cases);
  ExpectLists<OrganizationFederationIssuerUpdateParamsJWKSUnion>("GetKeys", LIST_OF(GetKeys),
                                                                 cases);
  ExpectLists<BetaOrganizationFederationIssuerNewParamsJWKSUnion>("GetKeys", LIST_OF(GetKeys),
                                                                  cases);
  ExpectLists<BetaOrganizationFederationIssuerUpdateParamsJWKSUnion>("GetKeys", LIST_OF(GetKeys),
                                                                     cases);
}

template <class Union>
void ExpectToolLists() {
  // The smallest forms of two tools, reused below as members that lack the list in question or
  // have it unset. Which of the two applies depends on the accessor: `tools` belongs to the
  // toolset, `allowed_callers` to the bash tool.
  const char* bash = R"({"name":"bash","type":"bash_20250124"})";
  const char* toolset = R"({"mcp_server_name":"s","type":"mcp_toolset"})";
  ExpectLists<Union>(
      "GetAllowedCallers", LIST_OF(GetAllowedCallers),
      {{"", 0},
       {toolset, 0},
       {bash, 0},
       {R"({"allowed_callers":["direct"],"name":"bash","type":"bash_20250124"})", 1}});
  // An example is a free-form object, so `{"q":1}` is enough to make one entry. The bash tool
  // stands for the members that the accessor does read.
  ExpectLists<Union>(
      "GetInputExamples", LIST_OF(GetInputExamples),
      {{"", 0},
       {toolset, 0},
       {bash, 0},
       {R"({"input_examples":[{"q":1}],"name":"bash","type":"bash_20250124"})", 1},
       // The BM25 search holds examples that the accessor does not read.
       {R"({"type":"tool_search_tool_bm25","input_examples":[{"q":1}],"name":"tool_search_tool_bm25"})",
        0}});
  // The search tool without any domains, used for both domain lists. With it a member that has the
  // list unset is tested next to the bash tool, which has no such list.
  const char* search = R"({"name":"web_search","type":"web_search_20250305"})";
  ExpectLists<Union>(
      "GetAllowedDomains", LIST_OF(GetAllowedDomains),
      {{"", 0},
       {bash, 0},
       {search, 0},
       {R"({"allowed_domains":["a.example"],"name":"web_search","type":"web_search_20250305"})",
        1}});
  ExpectLists<Union>(
      "GetBlockedDomains", LIST_OF(GetBlockedDomains),
      {{"", 0},
       {bash, 0},
       {search, 0},
       {R"({"blocked_domains":["a.example"],"name":"web_search","type":"web_search_20250305"})",
        1}});
  // Here the roles change: the toolset is the member that owns the list, and the bash tool is the
  // one without it.
  ExpectLists<Union>(
      "GetTools", LIST_OF(GetTools),
      {{"", 0},
       {bash, 0},
       {toolset, 0},
       {R"({"mcp_server_name":"s","tools":[{"name":"t"}],"type":"mcp_toolset"})", 1}});
}

// Both unions run the same helper, so the trace is what tells in a failure message which of them
// gave the wrong answer.
TEST(UnionAccessorAnswersTest, BetaToolListsAreEmptyOtherwise) {
  {
    SCOPED_TRACE("tool union");
    ExpectToolLists<BetaToolUnionParam>();
  }
  {
    SCOPED_TRACE("token counting tool union");
    ExpectToolLists<BetaMessageCountTokensParamsToolUnion>();
  }
}

TEST(UnionAccessorAnswersTest, RequestBlockListsAreEmptyOtherwise) {
  // In the first two calls the text block is a member without the list asked for. In the citation
  // calls it is the member that owns the list but has it unset.
  const char* text = R"({"text":"t","type":"text"})";
  // The compaction block appears once without tool changes and once with a single addition. Its
  // `content` is a string here and has no part in the count.
  ExpectLists<BetaContentBlockParamUnion>(
      "GetToolChanges", LIST_OF(GetToolChanges),
      {{"", 0},
       {text, 0},
       {R"({"content":"c","type":"compaction"})", 0},
       {R"({"content":"c","tool_changes":[{"tool":{"name":"t","type":"tool_reference"},)"
        R"("type":"tool_addition"}],"type":"compaction"})",
        1}});
  ExpectLists<BetaContentBlockParamUnion>(
      "GetTools", LIST_OF(GetTools),
      {{"", 0},
       {text, 0},
       {R"({"mcp_server_name":"s","type":"mcp_tool_listing"})", 0},
       {R"({"mcp_server_name":"s","tools":[{"name":"t"}],"type":"mcp_tool_listing"})", 1}});
  // Of the two context edits shown, clearing tool uses owns the list of excluded tools. Clearing
  // thinking has none and answers with an empty one.
  ExpectLists<BetaContextManagementConfigEditUnionParam>(
      "GetExcludeTools", LIST_OF(GetExcludeTools),
      {{"", 0},
       {R"({"type":"clear_thinking_20251015"})", 0},
       {R"({"type":"clear_tool_uses_20250919"})", 0},
       {R"({"exclude_tools":["t"],"type":"clear_tool_uses_20250919"})", 1}});
  // A tool addition can stand beside text in a system message but has no citations. The filled
  // case writes `citations` between `text` and `type`, the order in which the encoder gives them
  // back.
  ExpectLists<BetaSystemMessageParamContentUnion>(
      "GetCitations", LIST_OF(GetCitations),
      {{"", 0},
       {R"({"tool":{"name":"t","type":"tool_reference"},"type":"tool_addition"})", 0},
       {text, 0},
       {R"({"text":"t","citations":[{"cited_text":"c","encrypted_index":"","url":"u","type":"web_search_result_location"}],)"
        R"("type":"text"})",
        1}});
  ExpectLists<ContentBlockSourceContentItemUnionParam>(
      "GetCitations", LIST_OF(GetCitations),
      {{"", 0},
       {R"({"source":{"url":"u","type":"url"},"type":"image"})", 0},
       {text, 0},
       {R"({"text":"t","citations":[{"cited_text":"c","encrypted_index":"","url":"u","type":"web_search_result_location"}],)"
        R"("type":"text"})",
        1}});
}

template <class Union>
void ExpectToolResultLists() {
  // The standard and beta unions get the same texts, so a member or key order that differed
  // between them would fail in one of the two runs.
  const char* text = R"({"text":"t","type":"text"})";
  ExpectLists<Union>("GetContent", LIST_OF(GetContent),
                     {{"", 0},
                      {text, 0},
                      {R"({"source":"s","title":"","type":"search_result"})", 0},
                      {R"({"content":[{"text":"t","type":"text"}],"source":"s","title":"",)"
                       R"("type":"search_result"})",
                       1}});
  // A browser state holds two independent lists, tabs and state changes. This bare form leaves
  // both unset, so it is the empty case for either accessor.
  const char* browser = R"({"type":"browser_state"})";
  ExpectLists<Union>(
      "GetTabs", LIST_OF(GetTabs),
      {{"", 0},
       {text, 0},
       {browser, 0},
       {R"({"tabs":[{"tab_id":"1","title":"","url":"u"}],"type":"browser_state"})", 1}});
  // The filled case sets the state changes and not the tabs, as the one above does the reverse, so
  // an accessor that read the other list would give 0 instead of 1.
  ExpectLists<Union>(
      "GetStateChanges", LIST_OF(GetStateChanges),
      {{"", 0},
       {text, 0},
       {browser, 0},
       {R"({"state_changes":[{"tab_id":"1","type":"tab_opened","url":"u"}],"type":"browser_state"})",
        1}});
}

TEST(UnionAccessorAnswersTest, ToolResultContentListsAreEmptyOtherwise) {
  {
    SCOPED_TRACE("standard");
    ExpectToolResultLists<ToolResultBlockParamContentUnion>();
  }
  {
    SCOPED_TRACE("beta");
    ExpectToolResultLists<BetaToolResultBlockParamContentUnion>();
  }
}

TEST(UnionAccessorAnswersTest, BetaServerResultListsAreEmptyOtherwise) {
  // The error object has no output list, and the second case is a success whose list is unset.
  // Both answer with size 0, so a caller can loop over the outputs without first asking which one
  // it got.
  ExpectLists<BetaBashCodeExecutionToolResultBlockParamContentUnion>(
      "GetContent", LIST_OF(GetContent),
      {{"", 0},
       {R"({"error_code":"unavailable","type":"bash_code_execution_tool_result_error"})", 0},
       {R"({"return_code":0,"stderr":"","stdout":"","type":"bash_code_execution_result"})", 0},
       {R"({"content":[{"file_id":"f","type":"bash_code_execution_output"}],"return_code":0,)"
        R"("stderr":"","stdout":"","type":"bash_code_execution_result"})",
        1}});
  // Two kinds of success own an output list, the plain result and the one with encrypted output.
  // Each is filled with one file, so leaving either out of the accessor would give 0 instead of 1.
  ExpectLists<BetaCodeExecutionToolResultBlockParamContentUnion>(
      "GetContent", LIST_OF(GetContent),
      {{"", 0},
       {R"({"error_code":"unavailable","type":"code_execution_tool_result_error"})", 0},
       {R"({"return_code":0,"stderr":"","stdout":"","type":"code_execution_result"})", 0},
       {R"({"content":[{"file_id":"f","type":"code_execution_output"}],"return_code":0,)"
        R"("stderr":"","stdout":"","type":"code_execution_result"})",
        1},
       {R"({"content":[{"file_id":"f","type":"code_execution_output"}],"encrypted_stdout":"e",)"
        R"("return_code":0,"stderr":"","type":"encrypted_code_execution_result"})",
        1}});
  // Of the editor results used here, the replace result owns the lines. The create result answers
  // with an empty list, as does a replace result without the key.
  ExpectLists<BetaTextEditorCodeExecutionToolResultBlockParamContentUnion>(
      "GetLines", LIST_OF(GetLines),
      {{"", 0},
       {R"({"is_file_update":false,"type":"text_editor_code_execution_create_result"})", 0},
       {R"({"type":"text_editor_code_execution_str_replace_result"})", 0},
       {R"({"lines":["a"],"type":"text_editor_code_execution_str_replace_result"})", 1}});
  ExpectLists<BetaToolSearchToolResultBlockParamContentUnion>(
      "GetToolReferences", LIST_OF(GetToolReferences),
      {{"", 0},
       {R"({"error_code":"unavailable","type":"tool_search_tool_result_error"})", 0},
       {R"({"type":"tool_search_tool_search_result"})", 0},
       {R"({"tool_references":[{"tool_name":"t","type":"tool_reference"}],)"
        R"("type":"tool_search_tool_search_result"})",
        1}});
}

// The content accessor record of a request block answers the lists of the result it holds.
template <class Union>
void ExpectContentRecordLists() {
  const char* text = R"({"text":"t","type":"text"})";
  // The call goes through two steps, the block's content record and then the list accessor on it.
  // The lambda returns a reference after both calls have ended, so the list has to live in the
  // union or be the shared empty one, not in a temporary record.
  ExpectLists<Union>(
      "GetContent().GetLines", LIST_OF(GetContent().GetLines),
      {{"", 0},
       {text, 0},
       {R"({"content":{"type":"text_editor_code_execution_str_replace_result"},"tool_use_id":"tu",)"
        R"("type":"text_editor_code_execution_tool_result"})",
        0},
       {R"({"content":{"lines":["a","b"],"type":"text_editor_code_execution_str_replace_result"},)"
        R"("tool_use_id":"tu","type":"text_editor_code_execution_tool_result"})",
        2}});
  // The error-free search result is nested inside the block, so the outer `type` picks the block
  // member and the inner one picks the result. A text block has neither and still answers with an
  // empty list.
  ExpectLists<Union>(
      "GetContent().GetToolReferences", LIST_OF(GetContent().GetToolReferences),
      {{"", 0},
       {text, 0},
       {R"({"content":{"type":"tool_search_tool_search_result"},"tool_use_id":"tu",)"
        R"("type":"tool_search_tool_result"})",
        0},
       {R"({"content":{"tool_references":[{"tool_name":"t","type":"tool_reference"}],)"
        R"("type":"tool_search_tool_search_result"},"tool_use_id":"tu","type":"tool_search_tool_result"})",
        1}});
}

TEST(UnionAccessorAnswersTest, ContentRecordListsAreEmptyOtherwise) {
  {
    SCOPED_TRACE("standard");
    ExpectContentRecordLists<ContentBlockParamUnion>();
  }
  {
    SCOPED_TRACE("beta");
    ExpectContentRecordLists<BetaContentBlockParamUnion>();
  }
}

#undef LIST_OF

// The view that the content view's GetContent gives holds a code-execution or bash result's
// output list; the error object of either holds an empty list of the same kind, as the result's
// own content union answers. The standard block union, whose result unions answer no list for an
// error, holds nothing there.
TEST(UnionAccessorAnswersTest, ResultOutputsOfTheContentViewAreEmptyForAnError) {
  // The values are compared with the variant's index, so their order has to follow that of its
  // alternatives. `kDocument` keeps its place for this reason: without it `kCodeOutputs` would be
  // 1 and not 2.
  enum Held : std::size_t { kNothing, kDocument, kCodeOutputs, kBashOutputs, kText };
  struct Case {
    std::string_view content;  // the `content` of the result block
    std::string_view type;     // the result block's type
    Held held;
    std::size_t size;  // the length of the output list held
  };
  const char* code = "code_execution_tool_result";
  const char* bash = "bash_code_execution_tool_result";
  // The table checks the kind held separately from the size. A code error expects `kCodeOutputs`
  // with 0 entries, whereas an editor or fetch error expects `kNothing`. The size given for the
  // text case is not looked at, since text is not an output list.
  const Case beta[] = {
      {R"({"error_code":"unavailable","type":"code_execution_tool_result_error"})", code,
       kCodeOutputs, 0},
      {R"({"return_code":0,"stderr":"","stdout":"","type":"code_execution_result"})", code,
       kCodeOutputs, 0},
      {R"({"content":[{"file_id":"f","type":"code_execution_output"}],"return_code":0,)"
       R"("stderr":"","stdout":"","type":"code_execution_result"})",
       code, kCodeOutputs, 1},
      {R"({"content":[{"file_id":"f","type":"code_execution_output"}],"encrypted_stdout":"e",)"
       R"("return_code":0,"stderr":"","type":"encrypted_code_execution_result"})",
       code, kCodeOutputs, 1},
      {R"({"error_code":"unavailable","type":"bash_code_execution_tool_result_error"})", bash,
       kBashOutputs, 0},
      {R"({"content":[{"file_id":"f","type":"bash_code_execution_output"}],"return_code":0,)"
       R"("stderr":"","stdout":"","type":"bash_code_execution_result"})",
       bash, kBashOutputs, 1},
      {R"({"content":"x","file_type":"text","type":"text_editor_code_execution_view_result"})",
       "text_editor_code_execution_tool_result", kText, 0},
      {R"({"error_code":"unavailable","type":"text_editor_code_execution_tool_result_error"})",
       "text_editor_code_execution_tool_result", kNothing, 0},
      {R"({"error_code":"unavailable","type":"web_fetch_tool_result_error"})",
       "web_fetch_tool_result", kNothing, 0},
  };
  // The first and last rows use the same error objects as the beta table but expect `kNothing`.
  // The successful code result between them expects the same list as in beta.
  const Case standard[] = {
      {R"({"error_code":"unavailable","type":"code_execution_tool_result_error"})", code, kNothing,
       0},
      {R"({"content":[{"file_id":"f","type":"code_execution_output"}],"return_code":0,)"
       R"("stderr":"","stdout":"","type":"code_execution_result"})",
       code, kCodeOutputs, 1},
      {R"({"error_code":"unavailable","type":"bash_code_execution_tool_result_error"})", bash,
       kNothing, 0},
  };
  // The block is passed by value as an empty union, mostly to tell the lambda which type to test.
  // The lambda owns it until it returns, so pointers into it stay valid during the visit. It
  // returns void, as ASSERT_TRUE needs.
  auto check = [](auto block, const Case& c) {
    SCOPED_TRACE(std::string(c.type) + " of " + std::string(c.content));
    // The result is put into a block in the order `content`, `tool_use_id`, `type`. That is the
    // order in which the encoder writes them, so the same string can be compared with the output.
    const std::string json = std::string(R"({"content":)") + std::string(c.content) +
                             R"(,"tool_use_id":"tu","type":")" + std::string(c.type) + R"("})";
    ASSERT_TRUE(block.UnmarshalJSON(json));
    EXPECT_EQ(Encode(block), json);
    const auto view = block.GetContent().GetContent();
    // The index shows which kind is held even when the list has no entries, so an empty list of
    // code outputs (2) is not mistaken for nothing (0).
    EXPECT_EQ(view.AsAny().index(), c.held);
    std::visit(
        [&](const auto& held) {
          // The condition is tested for each alternative's type, and the branch is left out for
          // those without a list, which would otherwise not compile.
          if constexpr (requires { (*held)->size(); }) {  // an output list
            ASSERT_NE(held, nullptr);
            // There are two levels: the pointer must not be null, but the optional list it points
            // to may be unset, and that counts as 0 entries. Calling size() on the unset list
            // directly would not be valid.
            EXPECT_EQ(held->has_value() ? (*held)->size() : 0, c.size);
          }
        },
        view.AsAny());
  };
  for (const Case& c : beta) check(BetaContentBlockParamUnion{}, c);
  for (const Case& c : standard) check(ContentBlockParamUnion{}, c);
}

// A caller that holds the union writably fills the list through the member; the accessor then
// gives that list, and before it a shared empty one, read-only.
TEST(UnionAccessorAnswersTest, AListIsFilledThroughTheMember) {
  // `other` stays without a member throughout. It shows at first that the empty list is shared and
  // at the end that filling `networking` did not change it.
  BetaCloudConfigParamsNetworkingUnion networking, other;
  static_assert(
      std::is_same_v<decltype(networking.GetAllowedHosts()), const std::vector<std::string>&>);
  EXPECT_TRUE(networking.GetAllowedHosts().empty());
  EXPECT_EQ(&networking.GetAllowedHosts(), &other.GetAllowedHosts());  // shared while empty
  // The first emplace sets the member and the second creates its list; each returns a reference to
  // what it made, so the host goes into the union itself. The accessor's own result is const and
  // could not be used for this.
  networking.of_limited.emplace().allowed_hosts.emplace().push_back("a.example");
  // From now on the accessor has to give the member's list itself and not a copy, so later changes
  // made through the member are seen by the next call.
  EXPECT_EQ(&networking.GetAllowedHosts(), &*networking.of_limited->allowed_hosts);
  std::vector<std::string> hosts;
  for (const auto& h : networking.GetAllowedHosts()) hosts.push_back(h);
  EXPECT_EQ(hosts, std::vector<std::string>{"a.example"});
  EXPECT_TRUE(other.GetAllowedHosts().empty());
  // The test never sets a type, yet `"type":"limited"` is written, so setting the member is enough
  // to make a complete object.
  EXPECT_EQ(Encode(networking), R"({"allowed_hosts":["a.example"],"type":"limited"})");
}

}  // namespace
}  // namespace kiv::api
