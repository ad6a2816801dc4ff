// The request records of the agents, memory stores and sessions that Bedrock serves: the exact
// bodies they write (members always written, members left out while unset, the model after the
// tools in an agent with overrides), the union failures that name their own type, and what stays
// out of the body.
#include "api/bedrock_params.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "encode_params.h"

namespace sdk {
namespace {

TEST(BedrockParamsEncodeTest, AgentBodiesAreTheExactBytes) {
  api::BetaBedrockAgentNewParams agent;
  agent.quorvelid_beta = std::vector<std::string>{"b1"};
  const std::string empty_agent = Encode(agent);
  api::BetaManagedAgentsAWSRoleExecutionIdentityParams role;
  role.role_arn = "arn:aws:iam::1:role/r";
  agent.execution_identity.of_awsrole = role;
  agent.name = "n";
  agent.model.id = "m";

  api::BetaBedrockAgentUpdateParams version_only;
  version_only.version = int64_t{3};

  api::BetaManagedAgentsBedrockModelConfigParams bare_effort;
  bare_effort.effort
      .of_beta_managed_agents_bedrock_model_config_effort_beta_managed_agents_effort_level =
      std::string("high");
  api::BetaManagedAgentsBedrockModelConfigParams effort_object;
  effort_object.id = "m";
  effort_object.effort.of_beta_managed_agents_effort_high = api::BetaManagedAgentsEffortHighParam{};

  api::BetaManagedAgentsMemoryToolConfigParams tool_off;
  tool_off.enabled = false;
  api::BetaManagedAgentsBedrockMultiagentCoordinatorParams roster;
  api::BetaManagedAgentsBedrockMultiagentRosterEntryParamsUnion by_id;
  by_id.of_string = std::string("agent_1");
  roster.agents = std::vector{by_id};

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
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(BedrockParamsEncodeTest, MemoryAndSessionBodiesAreTheExactBytes) {
  api::BetaBedrockMemoryStoreNewParams store;
  store.backend.of_managed = api::BetaManagedAgentsManagedMemoryStoreBackendParam{};
  api::BetaBedrockMemoryStoreMemoryNewParams null_content;
  null_content.content = json::Opt<std::string>::Null();
  null_content.view = std::string("basic");
  api::BetaBedrockMemoryStoreMemoryUpdateParams update;
  update.view = std::string("full");
  update.quorvelid_beta = std::vector<std::string>{"b"};

  api::BetaBedrockSessionNewParams by_id;
  by_id.agent.of_string = std::string("agent_1");
  api::BetaBedrockSessionNewParams overrides;
  api::BetaManagedAgentsBedrockAgentWithOverridesParams agent;
  agent.id = "agent_1";
  agent.model.id = "m";
  api::BetaManagedAgentsBedrockAgentToolParamsUnion memory_tools;
  memory_tools.of_memory_toolset20261030 = api::BetaManagedAgentsMemoryToolset20261030Params{};
  agent.tools = std::vector{memory_tools};
  overrides.agent.of_beta_managed_agents_bedrock_agent_with_overrides = agent;

  api::BetaManagedAgentsBedrockUserMCPElicitationResponseEventParams answer;
  answer.mcp_elicitation_id = "elicit_1";
  answer.response.of_decline = api::BetaManagedAgentsBedrockMCPElicitationDeclineParam{};
  api::BetaManagedAgentsBedrockSessionResourceParamsUnion mount;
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
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  std::vector<std::pair<std::string, std::string>> query;
  update.AppendQuery(&query);
  EXPECT_EQ(query, (std::vector<std::pair<std::string, std::string>>{{"view", "full"}}));
}

TEST(BedrockParamsEncodeTest, TwoMembersOfAUnionFailNamingTheUnion) {
  api::BetaBedrockSessionNewParams session;
  session.agent.of_string = std::string("agent_1");
  session.agent.of_beta_managed_agents_agent = api::BetaManagedAgentsAgentParams{};
  api::BetaManagedAgentsSandboxSkillParamsUnion skill;
  skill.of_sandbox_path = api::BetaManagedAgentsSandboxPathSkillParams{};
  skill.of_s3_mount = api::BetaManagedAgentsS3MountSkillParams{};
  const std::pair<std::string, const char*> cases[] = {
      {Encode(session), "quorvelid.BetaBedrockSessionNewParamsAgentUnion"},
      {Encode(skill), "quorvelid.BetaManagedAgentsSandboxSkillParamsUnion"},
  };
  for (const auto& [got, type] : cases) {
    EXPECT_NE(got.find(type), std::string::npos) << got;
    EXPECT_NE(got.find("expected union to have only one present variant, got 2"), std::string::npos)
        << got;
  }
}

TEST(BedrockParamsDecodeTest, ToolUnionReadsBackByType) {
  api::BetaBedrockAgentUpdateParams update;
  ASSERT_TRUE(update.UnmarshalJSON(
      R"({"tools":[{"type":"memory_toolset_20261030","configs":[{"name":"view","enabled":true}]},{"type":"custom","name":"calc","description":""}]})"));
  ASSERT_TRUE(update.tools.has_value());
  ASSERT_EQ(update.tools->size(), 2u);
  const auto& memory = (*update.tools)[0].of_memory_toolset20261030;
  ASSERT_TRUE(memory.has_value());
  ASSERT_TRUE(memory->configs.has_value());
  EXPECT_EQ(memory->configs->at(0).name, "view");
  EXPECT_TRUE((*update.tools)[1].of_custom.has_value());
}

}  // namespace
}  // namespace sdk
