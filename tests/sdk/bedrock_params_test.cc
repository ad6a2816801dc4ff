// The request records of the agents, memory stores and sessions that Bedrock serves: the exact
// bodies they write (members always written, members left out while unset, the model after the
// tools in an agent with overrides), the union failures that name their own type, what stays
// out of the body, and every call putting its record's members in their places.
#include "kiv/api/bedrock_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/sdk/bedrock.h>

#include "encode_params.h"
#include "fake_client.h"

namespace kiv::sdk {
namespace {

// Whole strings are compared, so key order and the presence of a key count as much as its value.
// The order is the record's own, not that of the assignments: identity, name and model are set in
// that order below, yet the body reads execution_identity, model, name.
TEST(BedrockParamsEncodeTest, AgentBodiesAreTheExactBytes) {
  api::BetaBedrockAgentNewParams agent;
  agent.quorvelid_beta = std::vector<std::string>{"b1"};
  // The body is encoded here, while only the tags are set; the same record is filled further down,
  // and encoding it later would pin the wrong state. The result also shows that an untouched
  // nested model is left out of its agent, although a model record encoded by itself still writes
  // {"id":""}.
  const std::string empty_agent = Encode(agent);
  // Only the ARN is assigned. The "type":"aws_role" in the expected body comes from the record
  // itself, as do the type keys of the other default-built records below.
  api::BetaManagedAgentsAWSRoleExecutionIdentityParams role;
  role.role_arn = "arn:aws:iam::1:role/r";
  // A union is filled by setting one of its of_ members. The body holds that member's own object
  // directly under "execution_identity", with no wrapper naming the member.
  agent.execution_identity.of_awsrole = role;
  agent.name = "n";
  agent.model.id = "m";

  // An update writes just what was set. A new agent always carries its name, even an empty one,
  // but here no "name" appears and the body is {"version":3}.
  api::BetaBedrockAgentUpdateParams version_only;
  version_only.version = int64_t{3};

  // Effort can be a bare level or an object. This record takes the bare form, written as
  // "effort":"high", and leaves the id unset to show that it is still written as "" ahead of the
  // effort.
  api::BetaManagedAgentsBedrockModelConfigParams bare_effort;
  bare_effort.effort
      .of_beta_managed_agents_bedrock_model_config_effort_beta_managed_agents_effort_level =
      std::string("high");
  // The object form of the same union: the chosen member needs no fields, because its record
  // supplies {"type":"high"} on its own.
  api::BetaManagedAgentsBedrockModelConfigParams effort_object;
  effort_object.id = "m";
  effort_object.effort.of_beta_managed_agents_effort_high = api::BetaManagedAgentsEffortHighParam{};

  // A member set to false is not the same as an unset one: this record writes {"enabled":false},
  // while the default-built one in the table writes {}.
  api::BetaManagedAgentsMemoryToolConfigParams tool_off;
  tool_off.enabled = false;
  // The roster entry is a union too, and its string form is written bare, giving ["agent_1"]
  // rather than a list of objects. A coordinator whose agents were never set leaves the key out
  // instead of writing an empty list.
  api::BetaManagedAgentsBedrockMultiagentCoordinatorParams roster;
  api::BetaManagedAgentsBedrockMultiagentRosterEntryParamsUnion by_id;
  by_id.of_string = std::string("agent_1");
  roster.agents = std::vector{by_id};

  // Each row holds the finished text, encoded while the table is built, so the records above must
  // be complete before this point. The label in what is printed when a row differs.
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"agent new empty, headers stay out", empty_agent, R"({"name":""})"},
      {"agent new identity first", Encode(agent),
       R"({"execution_identity":{"role_arn":"arn:aws:iam::1:role/r","type":"aws_role"},"model":{"id":"m"},"name":"n"})"},
      {"agent update version only", Encode(version_only), R"({"version":3})"},
      {"model empty writes its id", Encode(api::BetaManagedAgentsBedrockModelConfigParams{}),
       R"({"id":""})"},
      {"model bare effort", Encode(bare_effort), R"({"id":"","effort":"high"})"},
      {"model effort object", Encode(effort_object), R"({"id":"m","effort":{"type":"high"}})"},
      {"gateway", Encode(api::BetaManagedAgentsAWSAgentCoreGatewayMCPServerParams{}),
       R"({"gateway_arn":"","name":"","type":"aws_agentcore_gateway"})"},
      {"sandbox path skill", Encode(api::BetaManagedAgentsSandboxPathSkillParams{}),
       R"({"path":"","type":"sandbox_path"})"},
      {"s3 mount skill", Encode(api::BetaManagedAgentsS3MountSkillParams{}),
       R"({"mount_path":"","region":"","s3_uri":"","type":"s3_mount"})"},
      {"memory tool empty", Encode(api::BetaManagedAgentsMemoryToolConfigParams{}), "{}"},
      {"memory tool off", Encode(tool_off), R"({"enabled":false})"},
      {"memory toolset", Encode(api::BetaManagedAgentsMemoryToolset20261030Params{}),
       R"({"type":"memory_toolset_20261030"})"},
      {"coordinator empty roster",
       Encode(api::BetaManagedAgentsBedrockMultiagentCoordinatorParams{}),
       R"({"type":"coordinator"})"},
      {"coordinator by id", Encode(roster), R"({"agents":["agent_1"],"type":"coordinator"})"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports every row
  // that differs.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The same exact comparison for stores, memories, sessions and events. Several of these records
// also carry members meant for the query or a header, and the rows check that such members leave
// no trace in the body.
TEST(BedrockParamsEncodeTest, MemoryAndSessionBodiesAreTheExactBytes) {
  api::BetaBedrockMemoryStoreNewParams store;
  // Setting the member is enough to choose it, even though its record is empty: the body gains
  // "backend":{"type":"managed"}, where the untouched store writes its name alone.
  store.backend.of_managed = api::BetaManagedAgentsManagedMemoryStoreBackendParam{};
  api::BetaBedrockMemoryStoreMemoryNewParams null_content;
  // An optional member has three states. Unset leaves the key out, Null() writes null, and a value
  // writes the value. This row expects "content":null, while the empty memory writes {"path":""}
  // with no content key.
  null_content.content = json::Opt<std::string>::Null();
  null_content.view = std::string("basic");
  // This update sets one query member and one header member and nothing for the body, so its body
  // must be {}. The record is used again after the table, where its query is checked.
  api::BetaBedrockMemoryStoreMemoryUpdateParams update;
  update.view = std::string("full");
  update.quorvelid_beta = std::vector<std::string>{"b"};

  // An agent given by id is written as a plain string, "agent":"agent_1". The environment id was
  // never set and is still written as "", as it is in every session body of this table.
  api::BetaBedrockSessionNewParams by_id;
  by_id.agent.of_string = std::string("agent_1");
  api::BetaBedrockSessionNewParams overrides;
  // The id, tools and model are assigned in the order id, model, tools, but the body puts the
  // tools before the model and the type last. The expected text pins that order, so reordering the
  // record's encoding would fail this row.
  api::BetaManagedAgentsBedrockAgentWithOverridesParams agent;
  agent.id = "agent_1";
  agent.model.id = "m";
  api::BetaManagedAgentsBedrockAgentToolParamsUnion memory_tools;
  memory_tools.of_memory_toolset20261030 = api::BetaManagedAgentsMemoryToolset20261030Params{};
  agent.tools = std::vector{memory_tools};
  overrides.agent.of_beta_managed_agents_bedrock_agent_with_overrides = agent;

  // The answer nests a union whose chosen member has no fields of its own; it becomes
  // "response":{"type":"decline"}. In the empty answer below the response is left out altogether,
  // while mcp_elicitation_id stays as "".
  api::BetaManagedAgentsBedrockUserMCPElicitationResponseEventParams answer;
  answer.mcp_elicitation_id = "elicit_1";
  answer.response.of_decline = api::BetaManagedAgentsBedrockMCPElicitationDeclineParam{};
  api::BetaManagedAgentsBedrockSessionResourceParamsUnion mount;
  // The member has to be given a record first, because the next line reaches into it through the
  // arrow. The mount path, region and URI are left unset and are still written as empty strings.
  mount.of_s3_mount = api::BetaManagedAgentsS3MountResourceParams{};
  mount.of_s3_mount->mount_as = std::string("read_only");
  api::BetaBedrockSessionNewParams with_resource;
  with_resource.resources = std::vector{mount};

  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"store new empty", Encode(api::BetaBedrockMemoryStoreNewParams{}), R"({"name":""})"},
      {"store new managed", Encode(store), R"({"name":"","backend":{"type":"managed"}})"},
      {"store update empty", Encode(api::BetaBedrockMemoryStoreUpdateParams{}), "{}"},
      {"memory new empty", Encode(api::BetaBedrockMemoryStoreMemoryNewParams{}), R"({"path":""})"},
      {"memory new null content, view stays out", Encode(null_content),
       R"({"content":null,"path":""})"},
      {"memory update query and header only", Encode(update), "{}"},
      {"session new empty", Encode(api::BetaBedrockSessionNewParams{}), R"({"environment_id":""})"},
      {"session agent by id", Encode(by_id), R"({"agent":"agent_1","environment_id":""})"},
      {"session agent with overrides, model after tools", Encode(overrides),
       R"({"agent":{"id":"agent_1","tools":[{"type":"memory_toolset_20261030"}],"model":{"id":"m"},"type":"agent_with_overrides"},"environment_id":""})"},
      {"session resource mount", Encode(with_resource),
       R"({"environment_id":"","resources":[{"mount_as":"read_only","mount_path":"","region":"","s3_uri":"","type":"s3_mount"}]})"},
      {"s3 object", Encode(api::BetaManagedAgentsS3ObjectResourceParams{}),
       R"({"mount_path":"","region":"","s3_uri":"","type":"s3_object"})"},
      {"sandbox path resource", Encode(api::BetaManagedAgentsSandboxPathResourceParams{}),
       R"({"path":"","type":"sandbox_path"})"},
      {"session update empty", Encode(api::BetaBedrockSessionUpdateParams{}), "{}"},
      {"event send unset", Encode(api::BetaBedrockSessionEventSendParams{}), "{}"},
      {"user message", Encode(api::BetaManagedAgentsBedrockUserMessageEventParams{}),
       R"({"type":"user.message"})"},
      {"accept carries no content",
       Encode(api::BetaManagedAgentsBedrockMCPElicitationAcceptParam{}), R"({"type":"accept"})"},
      {"cancel", Encode(api::BetaManagedAgentsBedrockMCPElicitationCancelParam{}),
       R"({"type":"cancel"})"},
      {"elicitation answer", Encode(answer),
       R"({"mcp_elicitation_id":"elicit_1","response":{"type":"decline"},"type":"user.mcp_elicitation_response"})"},
      {"elicitation answer empty",
       Encode(api::BetaManagedAgentsBedrockUserMCPElicitationResponseEventParams{}),
       R"({"mcp_elicitation_id":"","type":"user.mcp_elicitation_response"})"},
  };
  // The label follows the difference in the output, since many of these bodies are short and look
  // alike.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // The query is collected apart from the body, as name and value pairs added to the caller's
  // list. Comparing the whole list proves that view is the sole pair, so the beta tag set on the
  // same record goes into neither the query nor the body.
  std::vector<std::pair<std::string, std::string>> query;
  update.AppendQuery(&query);
  EXPECT_EQ(query, (std::vector<std::pair<std::string, std::string>>{{"view", "full"}}));
}

// A union with two members set has no single form to write, so encoding fails instead of picking
// one. Encode then returns the failure's text, which is what this test searches.
TEST(BedrockParamsEncodeTest, TwoMembersOfAUnionFailNamingTheUnion) {
  // Here the union sits inside a request. The message must name the agent union, not the session
  // record around it, so that a caller can tell which member was set twice.
  api::BetaBedrockSessionNewParams session;
  session.agent.of_string = std::string("agent_1");
  session.agent.of_beta_managed_agents_agent = api::BetaManagedAgentsAgentParams{};
  // The second case encodes a union by itself, showing that the check belongs to the union and
  // does not depend on a record around it.
  api::BetaManagedAgentsSandboxSkillParamsUnion skill;
  skill.of_sandbox_path = api::BetaManagedAgentsSandboxPathSkillParams{};
  skill.of_s3_mount = api::BetaManagedAgentsS3MountSkillParams{};
  const std::pair<std::string, const char*> cases[] = {
      {Encode(session), "quorvelid.BetaBedrockSessionNewParamsAgentUnion"},
      {Encode(skill), "quorvelid.BetaManagedAgentsSandboxSkillParamsUnion"},
  };
  for (const auto& [got, type] : cases) {
    // A search is used instead of a full comparison, so any wording around the type name is left
    // open. The name carries the "quorvelid." prefix, not the C++ namespace.
    EXPECT_NE(got.find(type), std::string::npos) << got;
    // The count is part of the message: two members are set in both cases, hence "got 2".
    EXPECT_NE(got.find("expected union to have only one present variant, got 2"), std::string::npos)
        << got;
  }
}

// Request records can be read as well as written. Reading sets one of_ member per tool, chosen
// from the "type" in the text.
TEST(BedrockParamsDecodeTest, ToolUnionReadsBackByType) {
  api::BetaBedrockAgentUpdateParams update;
  // ASSERT stops the test when the text is refused, because the lines below look inside optionals
  // and list elements that would not be there.
  ASSERT_TRUE(update.UnmarshalJSON(
      R"({"tools":[{"type":"memory_toolset_20261030","configs":[{"name":"view","enabled":true}]},{"type":"custom","name":"calc","description":""}]})"));
  ASSERT_TRUE(update.tools.has_value());
  // The size is fixed before the elements are indexed, since operator[] on a vector does no range
  // check.
  ASSERT_EQ(update.tools->size(), 2u);
  // "memory_toolset_20261030" selects this member, and its configs arrive as typed records, so the
  // name can be read as a member instead of being looked up as a key.
  const auto& memory = (*update.tools)[0].of_memory_toolset20261030;
  ASSERT_TRUE(memory.has_value());
  ASSERT_TRUE(memory->configs.has_value());
  EXPECT_EQ(memory->configs->at(0).name, "view");
  EXPECT_TRUE((*update.tools)[1].of_custom.has_value());
}

// ----- calls -----

using BedrockCallsTest = testing::FakeClientTest;

// Each call takes its own record: body members go into the body, query members into the query,
// and the caller's tags come before the default tag in the one beta header.
TEST_F(BedrockCallsTest, EveryCallSendsItsRecord) {
  // The same answer, status 200 with an empty JSON object, serves every call in the table. The
  // replies are not examined beyond their success; the test looks at what was sent.
  transport_.fallback = testing::FakeReply(200, {{"Content-Type", "application/json"}}, "{}");
  const BetaBedrockService bedrock = NewBetaBedrockService(Client());
  const auto ctx = ctx_;
  const std::vector<std::string> tags = {"t1", "t2"};
  // The call is stored as a function and not made while the table is built, so the loop can clear
  // the log first and tie each request to its row. The lambdas capture the locals above by
  // reference, which holds because they run before the test returns.
  struct Case {
    const char* name;
    std::function<bool()> call;
    const char* method;
    const char* url;
    const char* body;  // null: no body
  } cases[] = {
      {"agent new",
       [&] {
         api::BetaBedrockAgentNewParams p;
         p.name = "a";
         // The tags are expected in the header alone: the body of this row is still {"name":"a"}.
         p.quorvelid_beta = tags;
         return bool(bedrock.agents.New(ctx, p));
       },
       "POST", "v1/agents", R"({"name":"a"})"},
      {"agent get",
       [&] {
         api::BetaBedrockAgentGetParams p;
         // For a read the version goes into the query as ?version=3. In the update below, a member
         // of the same name goes into the body.
         p.version = int64_t{3};
         return bool(bedrock.agents.Get(ctx, "agent_1", p));
       },
       "GET", "v1/agents/agent_1?version=3", nullptr},
      {"agent update",
       [&] {
         api::BetaBedrockAgentUpdateParams p;
         p.version = int64_t{2};
         // An explicit null is kept and sent, giving {"description":null,"version":2}; leaving the
         // member unset would drop the key.
         p.description = json::Opt<std::string>::Null();
         return bool(bedrock.agents.Update(ctx, "agent_1", p));
       },
       "POST", "v1/agents/agent_1", R"({"description":null,"version":2})"},
      {"agent list",
       [&] {
         api::BetaBedrockAgentListParams p;
         // The seconds are written as a UTC timestamp: 1767225600 becomes 2026-01-01T00:00:00Z.
         // The key is created_at[gte], and its brackets and the colons of the time are
         // percent-encoded.
         p.created_at_gte_ = base::Time::FromUnix(1767225600);
         // A false that was set is still sent, as include_archived=false, so it differs from
         // leaving the filter out.
         p.include_archived = false;
         p.limit = int64_t{10};
         return bool(bedrock.agents.List(ctx, p));
       },
       "GET",
       "v1/agents?created_at%5Bgte%5D=2026-01-01T00%3A00%3A00Z&include_archived=false&limit=10",
       nullptr},
      {"agent archive", [&] { return bool(bedrock.agents.Archive(ctx, "agent_1")); }, "POST",
       "v1/agents/agent_1/archive", nullptr},
      {"agent versions",
       [&] {
         api::BetaBedrockAgentVersionListParams p;
         p.page = std::string("c2");
         return bool(bedrock.agents.versions.List(ctx, "agent_1", p));
       },
       "GET", "v1/agents/agent_1/versions?page=c2", nullptr},
      {"session new",
       [&] {
         api::BetaBedrockSessionNewParams p;
         p.agent.of_string = std::string("agent_1");
         p.environment_id = "arn:env";
         return bool(bedrock.sessions.New(ctx, p));
       },
       "POST", "v1/sessions", R"({"agent":"agent_1","environment_id":"arn:env"})"},
      {"session get",
       [&] {
         api::BetaBedrockSessionGetParams p;
         p.quorvelid_beta = tags;
         // The slash in the id is escaped to %2F. Without that, "s/1" would become two path
         // segments and address another route.
         return bool(bedrock.sessions.Get(ctx, "s/1", p));
       },
       "GET", "v1/sessions/s%2F1", nullptr},
      {"session update",
       [&] {
         api::BetaBedrockSessionUpdateParams p;
         p.title = std::string("t");
         return bool(bedrock.sessions.Update(ctx, "s1", p));
       },
       "POST", "v1/sessions/s1", R"({"title":"t"})"},
      {"session list",
       [&] {
         api::BetaBedrockSessionListParams p;
         // A list repeats its key once per element, with brackets: statuses[]=idle and then
         // statuses[]=running, in list order. The key created_by_me comes first in the URL
         // although it is set second, so the order of assignment does not matter.
         p.statuses = std::vector<std::string>{"idle", "running"};
         p.created_by_me = false;
         return bool(bedrock.sessions.List(ctx, p));
       },
       "GET", "v1/sessions?created_by_me=false&statuses%5B%5D=idle&statuses%5B%5D=running",
       nullptr},
      {"session delete", [&] { return bool(bedrock.sessions.Delete(ctx, "s1")); }, "DELETE",
       "v1/sessions/s1", nullptr},
      {"session archive", [&] { return bool(bedrock.sessions.Archive(ctx, "s1")); }, "POST",
       "v1/sessions/s1/archive", nullptr},
      {"thread get", [&] { return bool(bedrock.sessions.threads.Get(ctx, "s1", "t1")); }, "GET",
       "v1/sessions/s1/threads/t1", nullptr},
      {"thread list",
       [&] {
         api::BetaBedrockSessionThreadListParams p;
         p.limit = int64_t{5};
         return bool(bedrock.sessions.threads.List(ctx, "s1", p));
       },
       "GET", "v1/sessions/s1/threads?limit=5", nullptr},
      {"thread archive", [&] { return bool(bedrock.sessions.threads.Archive(ctx, "s1", "t1")); },
       "POST", "v1/sessions/s1/threads/t1/archive", nullptr},
      {"store new",
       [&] {
         api::BetaBedrockMemoryStoreNewParams p;
         p.name = "m";
         return bool(bedrock.memory_stores.New(ctx, p));
       },
       "POST", "v1/memory_stores", R"({"name":"m"})"},
      {"store get", [&] { return bool(bedrock.memory_stores.Get(ctx, "ms1")); }, "GET",
       "v1/memory_stores/ms1", nullptr},
      {"store update",
       [&] {
         api::BetaBedrockMemoryStoreUpdateParams p;
         p.metadata = std::map<std::string, std::string>{{"k", "v"}};
         return bool(bedrock.memory_stores.Update(ctx, "ms1", p));
       },
       "POST", "v1/memory_stores/ms1", R"({"metadata":{"k":"v"}})"},
      {"store list",
       [&] {
         api::BetaBedrockMemoryStoreListParams p;
         p.created_by_me = true;
         return bool(bedrock.memory_stores.List(ctx, p));
       },
       "GET", "v1/memory_stores?created_by_me=true", nullptr},
      {"store delete", [&] { return bool(bedrock.memory_stores.Delete(ctx, "ms1")); }, "DELETE",
       "v1/memory_stores/ms1", nullptr},
      {"store archive", [&] { return bool(bedrock.memory_stores.Archive(ctx, "ms1")); }, "POST",
       "v1/memory_stores/ms1/archive", nullptr},
      {"memory new",
       [&] {
         api::BetaBedrockMemoryStoreMemoryNewParams p;
         p.path = "/a";
         // One record feeds two places in a single POST: the path goes into the body and the view
         // into the query string.
         p.view = std::string("basic");
         return bool(bedrock.memory_stores.memories.New(ctx, "ms1", p));
       },
       "POST", "v1/memory_stores/ms1/memories?view=basic", R"({"path":"/a"})"},
      {"memory get",
       [&] {
         api::BetaBedrockMemoryStoreMemoryGetParams p;
         p.view = std::string("full");
         return bool(bedrock.memory_stores.memories.Get(ctx, "ms1", "mem1", p));
       },
       "GET", "v1/memory_stores/ms1/memories/mem1?view=full", nullptr},
      {"memory update",
       [&] {
         api::BetaBedrockMemoryStoreMemoryUpdateParams p;
         p.path = std::string("/b");
         return bool(bedrock.memory_stores.memories.Update(ctx, "ms1", "mem1", p));
       },
       "POST", "v1/memory_stores/ms1/memories/mem1", R"({"path":"/b"})"},
      {"memory list",
       [&] {
         api::BetaBedrockMemoryStoreMemoryListParams p;
         p.depth = int64_t{1};
         // The slash is escaped in query values as well, so "/a" is sent as %2Fa.
         p.path_prefix = std::string("/a");
         return bool(bedrock.memory_stores.memories.List(ctx, "ms1", p));
       },
       "GET", "v1/memory_stores/ms1/memories?depth=1&path_prefix=%2Fa", nullptr},
      {"memory delete",
       [&] {
         api::BetaBedrockMemoryStoreMemoryDeleteParams p;
         // The expected hash travels in the query, since this DELETE is sent without a body.
         p.expected_content_sha256 = std::string("abc");
         return bool(bedrock.memory_stores.memories.Delete(ctx, "ms1", "mem1", p));
       },
       "DELETE", "v1/memory_stores/ms1/memories/mem1?expected_content_sha256=abc", nullptr},
      {"version get",
       [&] {
         api::BetaBedrockMemoryStoreMemoryVersionGetParams p;
         p.view = std::string("basic");
         return bool(bedrock.memory_stores.memory_versions.Get(ctx, "ms1", "v1", p));
       },
       "GET", "v1/memory_stores/ms1/memory_versions/v1?view=basic", nullptr},
      {"version list",
       [&] {
         api::BetaBedrockMemoryStoreMemoryVersionListParams p;
         p.session_thread_id = std::string("th");
         p.tool_use_id = std::string("tu");
         return bool(bedrock.memory_stores.memory_versions.List(ctx, "ms1", p));
       },
       "GET", "v1/memory_stores/ms1/memory_versions?session_thread_id=th&tool_use_id=tu", nullptr},
      {"version redact",
       [&] {
         api::BetaBedrockMemoryStoreMemoryVersionRedactParams p;
         // A redaction is a POST with no body at all, and the tags of its record show up in the
         // header alone.
         p.quorvelid_beta = tags;
         return bool(bedrock.memory_stores.memory_versions.Redact(ctx, "ms1", "v1", p));
       },
       "POST", "v1/memory_stores/ms1/memory_versions/v1/redact", nullptr},
  };
  for (const auto& c : cases) {
    // The log is emptied before each call, so that entry 0 below is the request of this row and
    // not one left by an earlier row.
    transport_.sent.clear();
    ASSERT_TRUE(c.call()) << c.name;
    // Exactly one request is allowed, so a call that sent a second one would fail here. ASSERT
    // also guards the index on the next line.
    ASSERT_EQ(transport_.sent.size(), 1u) << c.name;
    const auto& sent = transport_.sent[0];
    EXPECT_EQ(sent.method, c.method) << c.name;
    EXPECT_EQ(sent.url, std::string("http://api.test/") + c.url) << c.name;
    // Whether a body was sent is checked apart from its text, because no body and an empty body
    // are different requests.
    EXPECT_EQ(sent.has_body, c.body != nullptr) << c.name;
    // Rows without a body hold a null pointer, which must not reach the string comparison.
    if (c.body) {
      EXPECT_EQ(sent.body, c.body) << c.name;
    }
    // These names must match the rows that set quorvelid_beta; a new row with tags has to be added
    // here too. The string_view makes == compare the characters and not the pointers.
    const bool tagged = std::string_view(c.name) == "agent new" ||
                        std::string_view(c.name) == "session get" ||
                        std::string_view(c.name) == "version redact";
    // The expected list has one element, so the tags must be joined by commas in a single header
    // value. Untagged calls still send the default tag.
    EXPECT_EQ(sent.headers.Values("quorvelid-beta"),
              (std::vector<std::string_view>{tagged ? "t1,t2,managed-agents-2026-04-01"
                                                    : "managed-agents-2026-04-01"}))
        << c.name;
    // No record in the table sets a workspace, so that header must be absent.
    EXPECT_FALSE(sent.headers.Has("quorvelid-workspace-id")) << c.name;
  }
}

}  // namespace
}  // namespace kiv::sdk
