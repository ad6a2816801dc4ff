// The typed agent and deployment models: replies decoded through their unions (each chosen by
// its "type", unknown kinds kept raw), the exact bytes of the request bodies, and request unions
// read back from JSON, where a per-tool configuration is chosen by "type" alone.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/api/agent_records.h>
#include <kiv/api/agent_tools.h>
#include <kiv/api/agents.h>
#include <kiv/api/deployments.h>
#include <kiv/api/session_params.h>
#include <kiv/json/document.h>
#include <kiv/json/opt.h>
#include <kiv/json/param_encode.h>
#include <kiv/json/param_meta.h>

namespace kiv::api {
namespace {

// Checks the typed models in both directions: reply unions are read through AsAny, Get and the
// direct As accessors, request params are turned into bytes, and request unions are filled again
// from JSON. Encode is the shared step for everything that is written out. It returns the
// marshalled text, or "error: " and the message when marshalling fails, so a test can compare
// exact bytes or search the failure text with the same call. The reply tests parse a document
// first and build records on its root view. The tests share no objects, and the tables inside them
// carry the expected text or kind of their rows.
std::string Encode(const auto& v) {
  auto r = json::Marshal(v);
  return r ? *r : "error: " + r.error().message();
}

// ----- replies -----

TEST(AgentTypedDecodeTest, ToolsAndTheirConfigurationsChooseByType) {
  // The four tools cover a built-in set, an MCP set, a custom tool and a kind the client does not
  // know. Some types are misspelled in case on purpose, to show that matching is exact. The
  // document stays in scope for the whole test, since the agent is built on its root view.
  json::Document doc = json::Document::Parse(R"({"id":"agent_1","type":"agent","tools":[
    {"type":"agent_toolset_20260401","default_config":{"enabled":true,"permission_policy":{"type":"auto"}},
     "configs":[{"name":"bash","type":"grep","enabled":true,"permission_policy":{"type":"Always_ask"}},
                {"name":"web_fetch","type":"web_fetch","enabled":false,"max_content_tokens":null,
                 "permission_policy":{"type":"always_allow"},
                 "url_sources":{"user_input":{"type":"none"},"client_tool_results":{"type":"ALL"},
                   "server_tool_results":{"type":"only","tools":[{"name":"search","type":"tool_reference"}]}}}]},
    {"type":"mcp_toolset","mcp_server_name":"docs","configs":[{"name":"lookup","enabled":true,
     "permission_policy":{"type":"always_ask"}}],"default_config":{"enabled":false,"permission_policy":{"type":"auto"}}},
    {"type":"custom","name":"calc","description":"adds","input_schema":{"type":"object","properties":{},"$defs":{}}},
    {"type":"browser_toolset","tabs":3}],
   "multiagent":{"type":"coordinator","agents":[{"type":"agent","id":"a2","version":4},
                                              {"type":"advisor","model":"m-large"},{"type":"self"}]}})");
  BetaManagedAgentsAgent agent(doc.root());
  using ToolKind = BetaManagedAgentsAgentToolUnion::Kind;
  // The checks below address tools by position, so the number is asserted before at(0) to at(3)
  // are used.
  ASSERT_EQ(agent.Tools()->size(), 4u);

  const auto toolset = agent.Tools()->at(0).AsAny();
  ASSERT_EQ(toolset.kind(), ToolKind::kAgentToolset20260401);
  // The list is copied into a local, so the entries can be indexed after the temporaries in this
  // expression are gone.
  const auto configs = *toolset.Get<BetaManagedAgentsAgentToolset20260401>()->Configs();
  ASSERT_EQ(configs.size(), 2u);
  // The choice follows "type", not "name".
  const auto grep = configs[0].AsAny();
  // This entry is named "bash" but has type "grep", and it becomes a grep configuration.
  ASSERT_EQ(grep.kind(), BetaManagedAgentsAgentToolConfigUnion::Kind::kGrep);
  const auto policy = *grep.Get<BetaManagedAgentsGrepToolConfig>()->PermissionPolicy();
  // Case counts; the As accessor still reads the node.
  EXPECT_EQ(policy.AsAny().kind(),
            BetaManagedAgentsGrepToolConfigPermissionPolicyUnion::Kind::kNone);
  EXPECT_EQ(*policy.AsAlwaysAsk().Type(), "Always_ask");
  const auto fetch = configs[1].AsAny();
  ASSERT_EQ(fetch.kind(), BetaManagedAgentsAgentToolConfigUnion::Kind::kWebFetch);
  // The web fetch configuration is kept as a value because the checks below go into it along
  // several paths.
  const BetaManagedAgentsWebFetchToolConfig web = *fetch.Get<BetaManagedAgentsWebFetchToolConfig>();
  EXPECT_TRUE(web.MaxContentTokens().field.IsNull());
  // The lower-case "none" matches and gives kNoneValue. It must not be confused with kNone, which
  // the next check expects for "ALL", a text that differs from a known type only in case.
  EXPECT_EQ(web.URLSources()->UserInput()->AsAny().kind(),
            BetaManagedAgentsWebFetchURLSourceUserInputUnion::Kind::kNoneValue);
  EXPECT_EQ(web.URLSources()->ClientToolResults()->AsAny().kind(),
            BetaManagedAgentsWebFetchURLSourceToolFilterUnion::Kind::kNone);
  const auto only = web.URLSources()->ServerToolResults()->AsAny();
  ASSERT_EQ(only.kind(), BetaManagedAgentsWebFetchURLSourceToolFilterUnion::Kind::kOnly);
  // The third source carries a proper "only" rule, so its variant can be opened down to the name
  // of the listed tool.
  EXPECT_EQ(*only.Get<BetaManagedAgentsWebFetchURLSourceOnly>()->Tools()->at(0).Name(), "search");

  const auto mcp = agent.Tools()->at(1).AsAny();
  ASSERT_EQ(mcp.kind(), ToolKind::kMCPToolset);
  const BetaManagedAgentsMCPToolset set = *mcp.Get<BetaManagedAgentsMCPToolset>();
  EXPECT_EQ(*set.MCPServerName(), "docs");
  // The permission policy inside an MCP tool configuration has a union type of its own, separate
  // from the one the grep tool uses.
  EXPECT_EQ(set.Configs()->at(0).PermissionPolicy()->AsAny().kind(),
            BetaManagedAgentsMCPToolConfigPermissionPolicyUnion::Kind::kAlwaysAsk);
  // The flat view holds the list in the MCP tool set's form too.
  EXPECT_EQ(*agent.Tools()->at(1).Configs()->OfBetaManagedAgentsMCPToolConfigArray()->at(0).Name(),
            "lookup");

  const auto custom = agent.Tools()->at(2).AsAny();
  ASSERT_EQ(custom.kind(), ToolKind::kCustom);
  const auto schema = *custom.Get<BetaManagedAgentsCustomTool>()->InputSchema();
  EXPECT_EQ(*schema.Type(), "object");
  // The schema declares no "$defs" member, so the key is kept among the extra fields and not
  // dropped.
  EXPECT_EQ(schema.ExtraFields().count("$defs"), 1u);
  // The body has no "required" key. That reads as missing, so a caller can tell it from a list
  // that was sent empty.
  EXPECT_TRUE(schema.Required().field.IsMissing());

  // An unknown tool kind keeps its keys in the raw text.
  EXPECT_EQ(agent.Tools()->at(3).AsAny().kind(), ToolKind::kNone);
  // The raw text is the received text, so the search can look for the key and value with no space
  // between them, just as they stand in the body.
  EXPECT_NE(agent.Tools()->at(3).RawJSON().find("\"tabs\":3"), std::string_view::npos);

  const auto roster = agent.Multiagent()->AsAny();
  ASSERT_EQ(roster.kind(), BetaManagedAgentsMultiagentUnion::Kind::kCoordinator);
  const auto entries = *roster.Get<BetaManagedAgentsMultiagentCoordinator>()->Agents();
  // Three entries are asserted before they are indexed: a referenced agent, an advisor, and
  // "self".
  ASSERT_EQ(entries.size(), 3u);
  using EntryKind = BetaManagedAgentsMultiagentCoordinatorAgentUnion::Kind;
  EXPECT_EQ(*entries[0].AsAny().Get<BetaManagedAgentsAgentReference>()->Version(), 4);
  EXPECT_EQ(*entries[1].AsAny().Get<BetaManagedAgentsAdvisor>()->Model(), "m-large");
  // "self" is not among the kinds of this reply union, so it ends as kNone. The entry still counts
  // in the list.
  EXPECT_EQ(entries[2].AsAny().kind(), EntryKind::kNone);
}

// Reads the other form of the multiagent setting, where advisor, subagents and workflows are each
// a union of their own, and then the union that describes the agent of a session thread.
TEST(AgentTypedDecodeTest, SwitchedMultiagentAndASessionThreadsAgent) {
  json::Document doc = json::Document::Parse(R"({"type":"multiagent_20261001",
    "advisor":{"type":"enabled","model":"m-adv"},
    "subagents":{"type":"enabled","inline_agents":{"type":"disabled"},
                 "predefined_agents":[{"id":"a3","type":"agent","version":1}]},
    "workflows":{"type":"Enabled"}})");
  // A union can be built directly on the root, without a record around it.
  BetaManagedAgentsMultiagentUnion multi(doc.root());
  const auto form = multi.AsAny();
  ASSERT_EQ(form.kind(), BetaManagedAgentsMultiagentUnion::Kind::kMultiagent20261001);
  const BetaManagedAgentsMultiagent20261001 switched =
      *form.Get<BetaManagedAgentsMultiagent20261001>();
  // AsEnabled goes straight to the variant, whereas the subagents below are first asked for their
  // kind.
  EXPECT_EQ(*switched.Advisor()->AsEnabled().Model(), "m-adv");
  const auto sub = switched.Subagents()->AsAny();
  ASSERT_EQ(sub.kind(), BetaManagedAgentsMultiagentSubagentsUnion::Kind::kEnabled);
  // Inside the enabled subagents sits another switch with its own value: inline agents are
  // disabled although the setting around them is enabled.
  EXPECT_EQ(sub.Get<BetaManagedAgentsMultiagentSubagentsEnabled>()->InlineAgents()->AsAny().kind(),
            BetaManagedAgentsMultiagentInlineAgentsUnion::Kind::kDisabled);
  EXPECT_EQ(*sub.Get<BetaManagedAgentsMultiagentSubagentsEnabled>()->PredefinedAgents()->at(0).ID(),
            "a3");
  // "Enabled" with a capital is not the known type "enabled", so no variant is chosen.
  EXPECT_EQ(switched.Workflows()->AsAny().kind(),
            BetaManagedAgentsMultiagentWorkflowsUnion::Kind::kNone);

  // A row pairs a body with the kind it must choose. The last row has a type the client does not
  // know and expects kNone.
  struct Case {
    const char* json;
    BetaManagedAgentsSessionThreadAgentUnion::Kind kind;
  } cases[] = {
      {R"({"type":"agent","id":"a1","version":2,"model":{"id":"m"},"tools":[{"type":"custom","name":"t"}]})",
       BetaManagedAgentsSessionThreadAgentUnion::Kind::kAgent},
      {R"({"type":"advisor","model":"m-adv"})",
       BetaManagedAgentsSessionThreadAgentUnion::Kind::kAdvisor},
      {R"({"type":"inline","name":"helper","skills":[{"type":"custom","skill_id":"s","version":"1"}]})",
       BetaManagedAgentsSessionThreadAgentUnion::Kind::kInline},
      {R"({"type":"remote"})", BetaManagedAgentsSessionThreadAgentUnion::Kind::kNone},
  };
  for (const Case& c : cases) {
    // The body is added to the failure messages of this pass, since the kinds alone would not tell
    // which row failed.
    SCOPED_TRACE(c.json);
    // A row gets its own document, which lives until the check after it is done.
    json::Document d = json::Document::Parse(c.json);
    EXPECT_EQ(BetaManagedAgentsSessionThreadAgentUnion(d.root()).AsAny().kind(), c.kind);
  }
  // Index 2 is the inline row and index 1, used further down, the advisor row. Reordering the
  // table means changing these two places as well.
  json::Document inline_doc = json::Document::Parse(cases[2].json);
  BetaManagedAgentsSessionThreadAgentUnion inline_agent(inline_doc.root());
  EXPECT_EQ(*inline_agent.AsInline().Skills()->at(0).AsCustom().SkillID(), "s");
  json::Document advisor_doc = json::Document::Parse(cases[1].json);
  EXPECT_EQ(*BetaManagedAgentsSessionThreadAgentUnion(advisor_doc.root()).AsAdvisor().Model(),
            "m-adv");
}

// Decodes the lists of a deployment, whose elements are unions, and then the two error unions,
// which do not know the same set of types.
TEST(AgentTypedDecodeTest, DeploymentEventsResourcesAndErrors) {
  json::Document doc = json::Document::Parse(R"({"id":"dep_1","type":"deployment","status":"paused",
    "initial_events":[{"type":"user.message","content":[{"type":"text","text":"hi"},{"type":"redacted"}]},
                      {"type":"user.define_outcome","description":"d","rubric":{"type":"text","content":"r"}},
                      {"type":"system.message","content":[{"type":"text","text":"be brief"}]}],
    "resources":[{"type":"github_repository","url":"https://g/r","checkout":null},
                 {"type":"memory_store","memory_store_id":"ms_1","access":"read_only"},
                 {"type":"volume","id":"v"}],
    "paused_reason":{"type":"error","error":{"type":"session_rate_limited_error"}}})");
  // The events, the resources and the paused reason below are all read from this one record.
  BetaManagedAgentsDeployment dep(doc.root());
  const auto events = *dep.InitialEvents();
  // The number of events is fixed before they are indexed, with one event of each of the three
  // kinds.
  ASSERT_EQ(events.size(), 3u);
  using EventKind = BetaManagedAgentsDeploymentInitialEventUnion::Kind;
  const auto message = events[0].AsAny();
  ASSERT_EQ(message.kind(), EventKind::kUserMessage);
  const auto blocks = *message.Get<BetaManagedAgentsDeploymentUserMessageEvent>()->Content();
  // The second content block is the redacted one. It has a type and no text, and the type is
  // enough to choose its variant.
  EXPECT_EQ(blocks[1].AsAny().kind(),
            BetaManagedAgentsDeploymentUserMessageEventContentUnion::Kind::kRedacted);
  const auto outcome = events[1].AsAny();
  ASSERT_EQ(outcome.kind(), EventKind::kUserDefineOutcome);
  const auto define = *outcome.Get<BetaManagedAgentsDeploymentUserDefineOutcomeEvent>();
  // The outcome event leaves out the iteration limit, and the field says so instead of giving a
  // number.
  EXPECT_TRUE(define.MaxIterations().field.IsMissing());
  // The rubric is one more union, opened here in a single expression because the body above fixes
  // its type as "text".
  EXPECT_EQ(*define.Rubric()->AsAny().Get<BetaManagedAgentsTextRubric>()->Content(), "r");
  EXPECT_EQ(*events[2].AsSystemMessage().Content()->at(0).Text(), "be brief");

  using ResourceKind = BetaManagedAgentsSessionResourceConfigUnion::Kind;
  const auto resources = *dep.Resources();
  const auto repo = resources[0].AsAny();
  ASSERT_EQ(repo.kind(), ResourceKind::kGitHubRepository);
  // The repository was sent with "checkout":null, so the field is null and not missing, and there
  // is no variant to choose.
  EXPECT_TRUE(
      repo.Get<BetaManagedAgentsGitHubRepositoryResourceConfig>()->Checkout().field.IsNull());
  EXPECT_EQ(*resources[1].AsMemoryStore().Access(), "read_only");
  // A resource of type "volume" is unknown and gives kNone. Like the unknown tool in the first
  // test, it does not upset its neighbours.
  EXPECT_EQ(resources[2].AsAny().kind(), ResourceKind::kNone);

  // A kind that exists only as a run error names no paused reason.
  const auto reason = dep.PausedReason()->AsAny();
  ASSERT_EQ(reason.kind(), BetaManagedAgentsDeploymentPausedReasonUnion::Kind::kError);
  const auto error = *reason.Get<BetaManagedAgentsErrorDeploymentPausedReason>()->Error();
  EXPECT_EQ(error.AsAny().kind(),
            BetaManagedAgentsDeploymentPausedReasonErrorObjectUnion::Kind::kNone);
  // Although no variant was chosen, the type text itself can still be read, so a caller can report
  // the error by name.
  EXPECT_EQ(*error.Type(), "session_rate_limited_error");

  // Three kinds of the same length, and one differing only in case.
  using RunKind = BetaManagedAgentsDeploymentRunErrorUnion::Kind;
  // The three types are "vault_archived_error", "agent_archived_error" and "file_not_found_error",
  // each 20 characters long. Length alone cannot tell them apart, so the whole text has to be
  // compared.
  struct Case {
    const char* json;
    RunKind kind;
  } runs[] = {
      {R"({"type":"vault_archived_error","message":"v"})", RunKind::kVaultArchivedError},
      {R"({"type":"agent_archived_error","message":"a"})", RunKind::kAgentArchivedError},
      {R"({"type":"file_not_found_error","message":"f"})", RunKind::kFileNotFoundError},
      {R"({"type":"session_creation_rejected_error","message":"no"})",
       RunKind::kSessionCreationRejectedError},
      {R"({"type":"Unknown_error","message":"?"})", RunKind::kNone},
  };
  for (const Case& c : runs) {
    SCOPED_TRACE(c.json);
    json::Document d = json::Document::Parse(c.json);
    // The union is built by hand here from a bare error object, with no run around it.
    BetaManagedAgentsDeploymentRunErrorUnion e(d.root());
    EXPECT_EQ(e.AsAny().kind(), c.kind);
    EXPECT_FALSE(e.Message()->empty());  // the message reads whatever the kind
  }
}

// ----- request bodies -----

TEST(AgentTypedEncodeTest, BodiesAreTheExactBytes) {
  // A switch set to false is written, while an untouched one is left out: compare "bash off" with
  // "bash empty" in the table.
  BetaManagedAgentsBashToolConfigParams bash_off;
  bash_off.enabled = false;
  BetaManagedAgentsAgentToolset20260401Params toolset_cleared;
  // Assigning an empty list is not the same as assigning none. This one is sent as "configs":[],
  // and "toolset empty" shows the key left out.
  toolset_cleared.configs = std::vector<BetaManagedAgentsAgentToolConfigParamsUnion>{};
  BetaManagedAgentsAgentToolsetDefaultConfigParamsPermissionPolicyUnion auto_policy;
  // A request union has one optional member for a variant. Setting it chooses the variant, and the
  // variant writes its own fixed type.
  auto_policy.of_auto = BetaManagedAgentsAutoPolicyParam{};
  BetaManagedAgentsMCPToolConfigParams mcp_off;
  mcp_off.name = "lookup";
  mcp_off.enabled = false;

  BetaManagedAgentsCustomToolInputSchemaParam schema;
  // The property's schema is given as raw JSON, which goes into the body as it stands.
  schema.properties =
      std::map<std::string, json::RawValue>{{"x", json::RawValue{R"({"type":"number"})"}}};
  // An extra field that no declared member uses is written after the declared ones, so
  // "additionalProperties" follows "type".
  schema.meta.SetExtraFields({{"additionalProperties", json::ExtraValue::Raw("false")}});
  // Here the extra fields collide with declared names. The raw ["y"] takes the place of the list
  // ["x"] set above, and Omit removes the fixed "type", leaving {"required":["y"]}.
  BetaManagedAgentsCustomToolInputSchemaParam replaced;
  replaced.required = std::vector<std::string>{"x"};
  replaced.meta.SetExtraFields(
      {{"required", json::ExtraValue::Raw(R"(["y"])")}, {"type", json::ExtraValue::Omit()}});
  BetaManagedAgentsCustomToolParams custom;
  // Only the name is set. The description is a plain text that is written even when empty, so it
  // appears as "".
  custom.name = "calc";
  BetaManagedAgentsMCPToolsetParams mcp_only;
  mcp_only.mcp_server_name = "docs";

  // The workspace and the beta list do not belong in the body. Setting both still gives the same
  // bytes as an empty request, {"name":""}.
  BetaAgentNewParams headers_only;
  headers_only.quorvelid_workspace_id = std::string("wrkspc_1");
  headers_only.quorvelid_beta = std::vector<std::string>{"b1"};
  BetaAgentUpdateParams name_version;
  // The version is set before the name, but the body has the name first: the order comes from the
  // type and not from the assignments.
  name_version.version = int64_t{2};
  name_version.name = std::string("n");
  BetaAgentUpdateParams clear_tools;
  // In an update an empty list has a meaning of its own. It is sent as "tools":[], while an
  // untouched list is not sent at all.
  clear_tools.tools = std::vector<BetaAgentUpdateParamsToolUnion>{};
  BetaAgentUpdateParams null_multiagent;
  // There are two ways to send an explicit null: a nested value is marked through its meta, and an
  // optional takes Null(). Both keys then appear in the body with null, unlike in the empty
  // update.
  null_multiagent.multiagent.meta.SetNull();
  null_multiagent.description = json::Opt<std::string>::Null();

  BetaManagedAgentsMultiagentSubagentsEnabledParams subagents;
  BetaManagedAgentsMultiagentPredefinedAgentParamsUnion by_id;
  // A predefined agent may be given as a plain string. The union then writes "agent_9" itself,
  // with no object around it.
  by_id.of_string = std::string("agent_9");
  subagents.predefined_agents = std::vector{by_id};
  subagents.inline_agents.of_disabled = BetaManagedAgentsMultiagentInlineAgentsDisabledParams{};
  BetaManagedAgentsModelConfigParams bare_effort;
  bare_effort.id = "m";
  // The effort is set in its bare form and goes out as "xhigh". The replies in the other direction
  // carry an object with a type.
  bare_effort.effort.of_beta_managed_agents_model_config_effort_beta_managed_agents_effort_level =
      std::string("xhigh");

  BetaDeploymentNewParams deploy;
  deploy.name = "nightly";
  deploy.environment_id = "env_1";
  BetaDeploymentUpdateParams clear_resources;
  clear_resources.resources = std::vector<BetaDeploymentUpdateParamsResourceUnion>{};
  BetaDeploymentNewParams gap;
  // Two unions are created and only the first is given a variant. An unset union inside a list is
  // written as null, so the list keeps its length of two.
  gap.initial_events = std::vector<BetaManagedAgentsDeploymentInitialEventParamsUnion>(2);
  gap.initial_events->at(0).of_system_message = BetaManagedAgentsSystemMessageEventParams{};
  BetaManagedAgentsScheduleParams schedule;
  schedule.expression = "0 9 * * 1";
  schedule.timezone = "UTC";

  BetaManagedAgentsWebFetchURLSourcesParams shorthand;
  // The shorthand member stands for the string form, so the rule is written as "all" and not as an
  // object with a type.
  shorthand.user_input.of_beta_managed_agents_web_fetch_urlsource_shorthand = std::string("all");
  BetaManagedAgentsWebFetchURLSourceExceptParam except;
  BetaManagedAgentsWebFetchURLSourceToolReferenceParam ref;
  ref.name = "search";
  // The braces build a list with this one reference in it; the reference adds its own type when it
  // is written.
  except.tools = std::vector{ref};

  // The bytes are produced while the table is built, so a failed encoding lands in "got" as error
  // text and shows up in the comparison.
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"bash empty", Encode(BetaManagedAgentsBashToolConfigParams{}), R"({"name":"bash"})"},
      {"bash off", Encode(bash_off), R"({"enabled":false,"name":"bash"})"},
      {"web fetch empty", Encode(BetaManagedAgentsWebFetchToolConfigParams{}),
       R"({"name":"web_fetch"})"},
      {"web search empty", Encode(BetaManagedAgentsWebSearchToolConfigParams{}),
       R"({"name":"web_search"})"},
      {"toolset empty", Encode(BetaManagedAgentsAgentToolset20260401Params{}),
       R"({"type":"agent_toolset_20260401"})"},
      {"toolset cleared", Encode(toolset_cleared),
       R"({"configs":[],"type":"agent_toolset_20260401"})"},
      {"policy", Encode(auto_policy), R"({"type":"auto"})"},
      {"policy unset", Encode(BetaManagedAgentsBashToolConfigParamsPermissionPolicyUnion{}),
       "null"},
      {"mcp tool off", Encode(mcp_off), R"({"name":"lookup","enabled":false})"},
      {"schema extras last", Encode(schema),
       R"({"properties":{"x":{"type":"number"}},"type":"object","additionalProperties":false})"},
      {"schema extras replace and remove", Encode(replaced), R"({"required":["y"]})"},
      {"mcp toolset name only", Encode(mcp_only),
       R"({"mcp_server_name":"docs","type":"mcp_toolset"})"},
      {"custom tool without schema", Encode(custom),
       R"({"description":"","name":"calc","type":"custom"})"},
      {"agent new empty", Encode(BetaAgentNewParams{}), R"({"name":""})"},
      {"agent new headers", Encode(headers_only), R"({"name":""})"},
      {"agent update empty", Encode(BetaAgentUpdateParams{}), "{}"},
      {"agent update name version", Encode(name_version), R"({"name":"n","version":2})"},
      {"agent update clear tools", Encode(clear_tools), R"({"tools":[]})"},
      {"agent update nulls", Encode(null_multiagent), R"({"description":null,"multiagent":null})"},
      {"multiagent no switch", Encode(BetaManagedAgentsMultiagent20261001Params{}),
       R"({"type":"multiagent_20261001"})"},
      {"subagents", Encode(subagents),
       R"({"predefined_agents":["agent_9"],"inline_agents":{"type":"disabled"},"type":"enabled"})"},
      {"coordinator empty roster", Encode(BetaManagedAgentsMultiagentCoordinatorParams{}),
       R"({"type":"coordinator"})"},
      {"model empty", Encode(BetaManagedAgentsModelConfigParams{}), "{}"},
      {"model bare effort", Encode(bare_effort), R"({"id":"m","effort":"xhigh"})"},
      {"deployment new", Encode(deploy), R"({"environment_id":"env_1","name":"nightly"})"},
      {"deployment update clear", Encode(clear_resources), R"({"resources":[]})"},
      {"deployment event gap", Encode(gap),
       R"({"environment_id":"","initial_events":[{"type":"system.message"},null],"name":""})"},
      {"schedule", Encode(schedule),
       R"({"expression":"0 9 * * 1","timezone":"UTC","type":"cron"})"},
      {"url sources empty", Encode(BetaManagedAgentsWebFetchURLSourcesParams{}), "{}"},
      {"url sources shorthand", Encode(shorthand), R"({"user_input":"all"})"},
      {"only without tools", Encode(BetaManagedAgentsWebFetchURLSourceOnlyParam{}),
       R"({"type":"only"})"},
      {"except", Encode(except),
       R"({"tools":[{"name":"search","type":"tool_reference"}],"type":"except"})"},
  };
  for (const Case& c : cases) {
    // The comparison is on the exact text, so key order counts as much as content. The label tells
    // which row failed.
    EXPECT_EQ(c.got, c.want) << c.what;
  }
}

// Sets two members of one union at a time and expects the encoding to fail with the number found.
// Picking one of them silently would send something the caller did not mean.
TEST(AgentTypedEncodeTest, TwoMembersOfAUnionFailWithTheirCount) {
  // No setter clears the other member: the optionals are independent, and the conflict comes to
  // light only when the union is encoded.
  BetaDeploymentNewParamsResourceUnion both;
  both.of_file = BetaManagedAgentsFileResourceParams{};
  both.of_memory_store = BetaManagedAgentsMemoryStoreResourceParam{};
  // Encode turns the failure into text, so the count can be searched for. That text is also
  // streamed, to show what came instead.
  EXPECT_NE(Encode(both).find("got 2"), std::string::npos) << Encode(both);
  BetaManagedAgentsAgentToolConfigParamsUnion tools;
  tools.of_edit = BetaManagedAgentsEditToolConfigParams{};
  tools.of_glob = BetaManagedAgentsGlobToolConfigParams{};
  EXPECT_NE(Encode(tools).find("got 2"), std::string::npos) << Encode(tools);
  // A union deep in a body fails the whole body.
  BetaManagedAgentsWebFetchToolConfigParams fetch;
  // The conflict is placed two levels down: the shorthand string and the inner union are both set
  // for the same rule.
  fetch.url_sources.user_input.of_beta_managed_agents_web_fetch_urlsource_shorthand =
      std::string("all");
  fetch.url_sources.user_input.of_beta_managed_agents_web_fetch_urlsource_user_input_union =
      BetaManagedAgentsWebFetchURLSourceUserInputUnionParam{};
  const std::string failed = Encode(fetch);
  // The message names the union where the conflict is, not the tool configuration that was
  // encoded, so a caller can find the place in a large body.
  EXPECT_NE(failed.find("quorvelid.BetaManagedAgentsWebFetchURLSourceUserInputParamsUnion"),
            std::string::npos)
      << failed;
  EXPECT_NE(failed.find("got 2"), std::string::npos) << failed;
}

// A session's agent override and agent update send the agent's own request forms.
TEST(AgentTypedEncodeTest, SessionOverridesUseTheAgentForms) {
  // Only the id, the model's id and one tool are set. The expected body has those three and the
  // fixed type, and nothing for the members left alone.
  BetaManagedAgentsAgentWithOverridesParams overrides;
  overrides.id = "agent_1";
  overrides.model.id = "model-y";
  BetaManagedAgentsAgentWithOverridesParamsToolUnion toolset;
  // This member takes the same params type that an agent request uses, so its fixed type is
  // written here without being set.
  toolset.of_agent_toolset20260401 = BetaManagedAgentsAgentToolset20260401Params{};
  overrides.tools = std::vector{toolset};
  EXPECT_EQ(
      Encode(overrides),
      R"({"id":"agent_1","model":{"id":"model-y"},"tools":[{"type":"agent_toolset_20260401"}],)"
      R"("type":"agent_with_overrides"})");
  BetaManagedAgentsSessionAgentUpdateParam update;
  // An empty server list is sent as [], and the other members of the update stay out of the body.
  update.mcp_servers = std::vector<BetaManagedAgentsURLMCPServerParams>{};
  EXPECT_EQ(Encode(update), R"({"mcp_servers":[]})");

  // This is the reply side of the same subject: the agent held by a session, whose coordinator
  // lists agents with their details.
  json::Document doc = json::Document::Parse(
      R"({"id":"agent_1","type":"agent","multiagent":{"type":"coordinator","agents":[)"
      R"({"type":"agent","id":"a2","version":1,"name":"helper"},{"type":"advisor","model":"m"}]}})");
  BetaManagedAgentsSessionAgent agent(doc.root());
  const auto form = agent.Multiagent()->AsAny();
  // The session has its own multiagent union, separate from the one an agent record uses, although
  // both match the type "coordinator".
  ASSERT_EQ(form.kind(), BetaManagedAgentsSessionMultiagentUnion::Kind::kCoordinator);
  const auto roster = *form.Get<BetaManagedAgentsSessionMultiagentCoordinator>()->Agents();
  ASSERT_EQ(roster.size(), 2u);
  // A roster entry here carries a name, so it is opened as the thread's agent record and not as a
  // bare reference.
  EXPECT_EQ(*roster[0].AsAny().Get<BetaManagedAgentsSessionThreadAgent>()->Name(), "helper");
  EXPECT_EQ(roster[1].AsAny().kind(),
            BetaManagedAgentsSessionMultiagentCoordinatorAgentUnion::Kind::kAdvisor);
}

// A per-tool configuration goes out without "type" unless the caller sets one, and reading a
// body back chooses the member by "type" alone: the two directions are not symmetric.
TEST(AgentTypedParamsDecodeTest, ToolConfigurationsReadBackByTypeOnly) {
  BetaManagedAgentsAgentToolConfigParamsUnion write;
  write.of_write = BetaManagedAgentsWriteToolConfigParams{};
  const std::string sent = Encode(write);
  // The written text has the fixed name but no type, and that is why reading it back below fails.
  EXPECT_EQ(sent, R"({"name":"write"})");
  BetaManagedAgentsAgentToolConfigParamsUnion back;
  // Reading fails by returning false, and the name "write" is not used as a substitute for the
  // type.
  EXPECT_FALSE(back.UnmarshalJSON(sent));
  EXPECT_FALSE(back.of_write.has_value());

  // The same object is used again after the failed read. With a type in the body the member is
  // chosen and filled.
  ASSERT_TRUE(back.UnmarshalJSON(R"({"name":"write","type":"write","enabled":true})"));
  ASSERT_TRUE(back.of_write.has_value());
  EXPECT_TRUE(back.of_write->enabled.value());
  // The type from the body is stored in the member, so an encoding of this value would have it
  // set, unlike the one made above.
  EXPECT_EQ(back.of_write->type, "write");

  BetaManagedAgentsAgentToolConfigParamsUnion fetch;
  // The name says "bash" and the type "web_fetch"; as with replies, the type decides.
  ASSERT_TRUE(fetch.UnmarshalJSON(
      R"({"type":"web_fetch","name":"bash","permission_policy":{"type":"always_ask"},"url_sources":{"user_input":"none"}})"));
  ASSERT_TRUE(fetch.of_web_fetch.has_value());
  EXPECT_TRUE(fetch.of_web_fetch->permission_policy.of_always_ask.has_value());
  // A JSON string for the user input fills the shorthand member. An object would go to the inner
  // union.
  EXPECT_EQ(fetch.of_web_fetch->url_sources.user_input
                .of_beta_managed_agents_web_fetch_urlsource_shorthand.value(),
            "none");

  // Accessors over the set member: the fixed name when the member's is empty, the own type
  // even when empty, the chosen policy's fixed value.
  BetaManagedAgentsAgentToolConfigParamsUnion read;
  // An otherwise empty member is enough for the accessors to know which tool is meant.
  read.of_read = BetaManagedAgentsReadToolConfigParams{};
  EXPECT_EQ(read.GetName(), "read");
  // The pointer says that a type member exists, and the empty text behind it says that nothing was
  // put there. The fixed name has no such distinction, so GetName returns "read" directly.
  ASSERT_NE(read.GetType(), nullptr);
  EXPECT_EQ(*read.GetType(), "");
  // Values that nobody set are answered with a null pointer, so a caller has to test it before
  // use.
  EXPECT_EQ(read.GetMaxContentTokens(), nullptr);
  EXPECT_EQ(read.GetEnabled(), nullptr);
  BetaManagedAgentsAgentToolConfigParamsUnion grep;
  grep.of_grep = BetaManagedAgentsGrepToolConfigParams{};
  // With no policy chosen the chain still works: GetPermissionPolicy gives a view that can be
  // asked, and the type comes back as an empty optional.
  EXPECT_FALSE(grep.GetPermissionPolicy().GetType().has_value());
  grep.of_grep->permission_policy.of_always_ask = BetaManagedAgentsAlwaysAskPolicyParam{};
  // The policy was set in code with no type of its own, and its fixed value is reported instead.
  EXPECT_EQ(grep.GetPermissionPolicy().GetType(), "always_ask");
}

// Reads several request unions from JSON and checks that a type selects its one member, and that a
// type outside the list, or none at all, is refused.
TEST(AgentTypedParamsDecodeTest, RegisteredUnionsRejectAnUnnamedVariant) {
  BetaManagedAgentsBashToolConfigParamsPermissionPolicyUnion policy;
  ASSERT_TRUE(policy.UnmarshalJSON(R"({"type":"auto"})"));
  EXPECT_TRUE(policy.of_auto.has_value());
  // Choosing one member leaves the others unset, which matters because a union with two members
  // set cannot be encoded.
  EXPECT_FALSE(policy.of_always_allow.has_value());
  BetaManagedAgentsBashToolConfigParamsPermissionPolicyUnion ask;
  EXPECT_FALSE(ask.UnmarshalJSON(R"({"type":"ask"})"));
  // An object without a type gives the reader nothing to choose by, so it is refused just like the
  // unlisted "ask".
  EXPECT_FALSE(ask.UnmarshalJSON("{}"));

  BetaAgentNewParamsToolUnion tool;
  ASSERT_TRUE(tool.UnmarshalJSON(R"({"type":"mcp_toolset","mcp_server_name":"docs"})"));
  ASSERT_TRUE(tool.of_mcptoolset.has_value());
  // The member takes the other keys of the body too, not just the choice of variant.
  EXPECT_EQ(tool.of_mcptoolset->mcp_server_name, "docs");

  BetaDeploymentNewParamsResourceUnion resource;
  ASSERT_TRUE(resource.UnmarshalJSON(R"({"type":"memory_store","memory_store_id":"ms"})"));
  EXPECT_TRUE(resource.of_memory_store.has_value());
  BetaManagedAgentsDeploymentInitialEventParamsUnion event;
  // The body lacks a rubric. Reading a request back only picks the variant and fills what is
  // there; it does not demand a complete event.
  ASSERT_TRUE(event.UnmarshalJSON(R"({"type":"user.define_outcome","description":"d"})"));
  EXPECT_TRUE(event.of_user_define_outcome.has_value());

  BetaManagedAgentsMultiagentAdvisorParamsUnion advisor;
  ASSERT_TRUE(advisor.UnmarshalJSON(R"({"type":"enabled","model":"m"})"));
  ASSERT_TRUE(advisor.of_enabled.has_value());
  EXPECT_EQ(advisor.of_enabled->model, "m");
}

// A received setting goes back in a request exactly as it came: undeclared keys and key order
// kept, a rule object not reduced to the shorthand.
TEST(AgentTypedEncodeTest, ReceivedSettingsGoBackAsTheyCame) {
  // A row holds the received text and a function that builds the record, turns it into its request
  // form and encodes that. One loop can thus serve different record types.
  struct Case {
    std::string_view received;
    std::function<std::string(json::View)> to_param;
  };
  const Case cases[] = {
      {R"({"type":"max","note":1})",
       [](json::View v) { return Encode(BetaManagedAgentsEffortMax(v).ToParam()); }},
      {R"({"type":"auto","reason":"x"})",
       [](json::View v) { return Encode(BetaManagedAgentsAutoPolicy(v).ToParam()); }},
      {R"({"type":"object","properties":{},"$defs":{"a":{}}})",
       [](json::View v) { return Encode(BetaManagedAgentsCustomToolInputSchema(v).ToParam()); }},
      {R"({"country":"DE","type":"approximate","zip":"1"})",
       [](json::View v) { return Encode(BetaManagedAgentsUserLocation(v).ToParam()); }},
      {R"({"type":"only","tools":[{"type":"tool_reference","name":"t"}]})",
       [](json::View v) {
         return Encode(BetaManagedAgentsWebFetchURLSourceToolFilterUnion(v).ToParam());
       }},
      {R"({"type":"none"})",
       [](json::View v) {
         return Encode(BetaManagedAgentsWebFetchURLSourceUserInputUnion(v).ToParam());
       }},
  };
  for (const Case& c : cases) {
    json::Document doc = json::Document::Parse(std::string(c.received));
    // The received text is itself the expected result. For the first row {"type":"max","note":1}
    // must come back with "note" and with "type" still in front.
    EXPECT_EQ(c.to_param(doc.root()), c.received);
  }
}

// The default configuration of a tool reached through the create and update tool unions names
// its policy, the policy's fixed value when its own type is empty.
TEST(AgentTypedParamsDecodeTest, DefaultConfigurationViewsReachThePolicy) {
  BetaAgentNewParamsToolUnion toolset;
  toolset.of_agent_toolset20260401 = BetaManagedAgentsAgentToolset20260401Params{};
  // The set is chosen but its policy is not, and the three chained calls still end in an empty
  // optional.
  EXPECT_FALSE(toolset.GetDefaultConfig().GetPermissionPolicy().GetType().has_value());
  toolset.of_agent_toolset20260401->default_config.permission_policy.of_auto =
      BetaManagedAgentsAutoPolicyParam{};
  // The policy was chosen in code and has no type text of its own, so the answer is the fixed
  // "auto".
  EXPECT_EQ(toolset.GetDefaultConfig().GetPermissionPolicy().GetType(), "auto");

  BetaAgentUpdateParamsToolUnion mcp;
  mcp.of_mcptoolset = BetaManagedAgentsMCPToolsetParams{};
  // The update request has its own tool union, and its views follow the same rule: an unset switch
  // is a null pointer.
  EXPECT_EQ(mcp.GetDefaultConfig().GetEnabled(), nullptr);
  mcp.of_mcptoolset->default_config.enabled = false;
  // The pointer is asserted before it is read. It is set now although the value is false, so
  // testing the pointer does not answer whether the tool is enabled.
  ASSERT_NE(mcp.GetDefaultConfig().GetEnabled(), nullptr);
  EXPECT_FALSE(*mcp.GetDefaultConfig().GetEnabled());
  mcp.of_mcptoolset->default_config.permission_policy.of_always_ask =
      BetaManagedAgentsAlwaysAskPolicyParam{};
  EXPECT_EQ(mcp.GetDefaultConfig().GetPermissionPolicy().GetType(), "always_ask");

  BetaAgentNewParamsToolUnion custom;
  custom.of_custom = BetaManagedAgentsCustomToolParams{};
  // A custom tool offers no list of configurations, and the view over them then reports its first
  // alternative, index 0.
  EXPECT_EQ(custom.GetConfigs().AsAny().index(), 0u);
  // Asking a custom tool for its default policy is allowed as well and gives no type, so a caller
  // need not check the kind of tool first.
  EXPECT_FALSE(custom.GetDefaultConfig().GetPermissionPolicy().GetType().has_value());
}

// A URL-source rule given as a shorthand string or as an inner union answers its type and tools
// from the inner union alone: the shorthand string names no type and lists no tools.
TEST(AgentTypedParamsDecodeTest, URLSourceRulesAnswerFromTheInnerUnion) {
  using Names = std::vector<std::string>;
  // A row gives a rule as JSON, together with the type and the tool names expected from its
  // accessors. An empty optional means that no type is named.
  struct Case {
    std::string_view name;
    std::string_view body;  // a tool-filter rule, read back as a request would be
    std::optional<std::string> type;
    Names tools;  // the names of the listed tools
  };
  const Case cases[] = {
      {"only", R"({"type":"only","tools":[{"name":"a","type":"tool_reference"}]})", "only", {"a"}},
      {"except",
       R"({"tools":[{"name":"b","type":"tool_reference"}],"type":"except"})",
       "except",
       {"b"}},
      {"all", R"({"type":"all"})", "all", {}},
      {"shorthand", R"("none")", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BetaManagedAgentsWebFetchURLSourceToolFilterParamsUnion rule;
    // The rule may be an object or a bare string, and both forms have to be accepted. The read is
    // asserted, because the accessors would otherwise describe an unfilled rule.
    ASSERT_TRUE(rule.UnmarshalJSON(c.body));
    EXPECT_EQ(rule.GetType(), c.type);
    Names names;
    // The names are gathered into a list so that one comparison covers number, order and text. For
    // the "all" row and the shorthand the loop does not run.
    for (const auto& t : rule.GetTools()) names.push_back(t.name);
    EXPECT_EQ(names, c.tools);
  }
  // A rule left empty lists no tools and names no type; the type of an inner member set in code
  // is its constant.
  BetaManagedAgentsWebFetchURLSourceToolFilterParamsUnion empty;
  EXPECT_FALSE(empty.GetType().has_value());
  EXPECT_TRUE(empty.GetTools().empty());
  BetaManagedAgentsWebFetchURLSourceToolFilterParamsUnion except;
  // The rule is a union around another union, so the inner one has to exist before its own member
  // can be set on the next statement.
  except.of_beta_managed_agents_web_fetch_urlsource_tool_filter_union =
      BetaManagedAgentsWebFetchURLSourceToolFilterUnionParam{};
  except.of_beta_managed_agents_web_fetch_urlsource_tool_filter_union->of_except =
      BetaManagedAgentsWebFetchURLSourceExceptParam{};
  EXPECT_EQ(except.GetType(), "except");

  // The rule for user input is a separate union with no tools to list, so its rows carry a body
  // and a type only.
  struct UserCase {
    std::string_view body;
    std::optional<std::string> type;
  };
  // "all" appears twice, once as an object and once as a bare string. Only the object names a
  // type.
  const UserCase user_cases[] = {
      {R"({"type":"none"})", "none"}, {R"({"type":"all"})", "all"}, {R"("all")", std::nullopt}};
  for (const UserCase& c : user_cases) {
    SCOPED_TRACE(c.body);
    BetaManagedAgentsWebFetchURLSourceUserInputParamsUnion rule;
    ASSERT_TRUE(rule.UnmarshalJSON(c.body));
    EXPECT_EQ(rule.GetType(), c.type);
  }
  EXPECT_FALSE(BetaManagedAgentsWebFetchURLSourceUserInputParamsUnion{}.GetType().has_value());
}

// A repository token reaches the body but never the printed form.
TEST(AgentTypedEncodeTest, SecretsStayOutOfPrint) {
  BetaManagedAgentsGitHubRepositoryResourceParams repo;
  repo.url = "https://g/r";
  repo.authorization_token = std::string("ghp_secret");
  // The repository is put into the deployment's resource union, so both checks go through the
  // outer type and not only the record that holds the token.
  BetaDeploymentNewParamsResourceUnion resource;
  resource.of_git_hub_repository = repo;
  // The request must really carry the token. Without this check, a token lost altogether would
  // pass the next one.
  EXPECT_NE(Encode(resource).find("ghp_secret"), std::string::npos);
  EXPECT_EQ(resource.DebugString().find("ghp_secret"), std::string::npos) << resource.DebugString();
  BetaManagedAgentsURLMCPServerParams server;
  server.name = "docs";
  // For a server it is the URL whose path is kept out of print, as with the servers in replies.
  server.url = "https://mcp.test/k3y";
  EXPECT_EQ(server.DebugString().find("k3y"), std::string::npos) << server.DebugString();
}

// A repository's token and a memory store's access are plain texts: left out while empty, so an
// empty token is never sent; the optional values beside them are written once set, even empty.
TEST(AgentTypedEncodeTest, ResourceTextsAreLeftOutWhileEmpty) {
  BetaManagedAgentsGitHubRepositoryResourceParams repo;
  repo.url = "https://g/r";
  // The copies start from the same repository, so the rows differ in the token alone.
  BetaManagedAgentsGitHubRepositoryResourceParams empty_token = repo;
  // This is an assignment of an empty text, and the body comes out the same as if the token had
  // not been touched.
  empty_token.authorization_token = "";
  BetaManagedAgentsGitHubRepositoryResourceParams token = repo;
  token.authorization_token = "t";
  BetaManagedAgentsMemoryStoreResourceParam store;
  store.memory_store_id = "m";
  store.access = "";
  BetaManagedAgentsMemoryStoreResourceParam read_only = store;
  read_only.access = "read_only";
  // An empty string is assigned to an optional here, which makes it set. It is written as
  // "instructions":"", while the empty access text of the base store is left out.
  read_only.instructions = std::string();
  // The rows come in groups built on the same base, so the expected texts show exactly which key
  // an assignment adds.
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"url only", Encode(repo), R"({"url":"https://g/r","type":"github_repository"})"},
      {"empty token", Encode(empty_token), R"({"url":"https://g/r","type":"github_repository"})"},
      {"token", Encode(token),
       R"({"url":"https://g/r","authorization_token":"t","type":"github_repository"})"},
      {"empty access", Encode(store), R"({"memory_store_id":"m","type":"memory_store"})"},
      {"read only, empty instructions", Encode(read_only),
       R"({"memory_store_id":"m","instructions":"","access":"read_only","type":"memory_store"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace kiv::api
