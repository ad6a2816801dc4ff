// The operation rows of the managed-agent families (agents, deployments, sessions, environments,
// vaults, tunnels, memory stores, dreams) and of their Bedrock twins: what one call of a row puts
// on the request, and which identifier an empty one is reported as.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/api/agents.h>
#include <kiv/api/deployments.h>
#include <kiv/api/ops.h>
#include <kiv/json/opt.h>
#include <kiv/sdk/agents.h>
#include <kiv/sdk/invoke.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/request_config.h>

#include "../sdk/fake_client.h"

namespace kiv::api {
namespace {

constexpr std::string_view kAgents = "managed-agents-2026-04-01";
constexpr std::string_view kTunnels = "mcp-tunnels-2026-06-22";
constexpr std::string_view kMemory = "agent-memory-2026-07-22";
constexpr std::string_view kDreams = "dreaming-2026-04-21";

struct RowCase {
  const OpSpec& op;
  std::vector<std::string> ids;
  Verb verb;
  std::string_view path;  // with the identifiers escaped
  std::string_view beta;  // the "quorvelid-beta" value with no caller tags
  std::string_view span;
  bool conservative;
  bool bedrock;
};

// How the engine turns a row into a request: identifiers escaped as one segment each, parent
// first; the default tag sent; the span named and routed; the qualifiers of a beta row and of a
// Bedrock one. Every row's columns are in the reviewed dump (tests/golden/api.txt).
TEST(AgentOpsTest, RowsGiveMethodPathBetaSpanAndRetries) {
  const RowCase cases[] = {
      {kOpBetaAgentServiceNew,
       {},
       Verb::kPost,
       "v1/agents",
       kAgents,
       "quorvelid.agents.create",
       true,
       false},
      {kOpBetaAgentServiceGet,
       {"a/1"},
       Verb::kGet,
       "v1/agents/a%2F1",
       kAgents,
       "quorvelid.agents.retrieve",
       false,
       false},
      {kOpBetaSessionServiceDelete,
       {"s 1"},
       Verb::kDelete,
       "v1/sessions/s%201",
       kAgents,
       "quorvelid.sessions.delete",
       false,
       false},
      {kOpBetaSessionThreadServiceArchive,
       {"s1", "t1"},
       Verb::kPost,
       "v1/sessions/s1/threads/t1/archive",
       kAgents,
       "quorvelid.sessions.threads.archive",
       false,
       false},
      {kOpBetaTunnelCertificateServiceArchive,
       {"tn1", "cert1"},
       Verb::kPost,
       "v1/tunnels/tn1/certificates/cert1/archive",
       kTunnels,
       "quorvelid.tunnels.certificates.archive",
       false,
       false},
      {kOpBetaBedrockSessionThreadEventServiceList,
       {"s1", "t1"},
       Verb::kGet,
       "v1/sessions/s1/threads/t1/events",
       kAgents,
       "quorvelid.sessions.threads.events.list",
       false,
       true},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.op.name);
    EXPECT_EQ(c.op.verb, c.verb);
    base::Result<std::string> path = sdk::OperationPath(c.op, c.ids);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, c.path);

    sdk::Call call{.ids = c.ids, .params = {}, .headers = {}, .options = {}};
    sdk::RequestConfig config;
    ASSERT_TRUE(config.Apply(sdk::OperationOptions(c.op, {}, call)));
    EXPECT_EQ(config.request.headers.Values("quorvelid-beta"),
              (std::vector<std::string_view>{c.beta}));
    EXPECT_EQ(config.open_telemetry.span_name, c.span);
    EXPECT_EQ(config.open_telemetry.span_route, "/" + std::string(c.op.path));
    EXPECT_EQ(c.op.conservative_retries, c.conservative);
    ASSERT_NE(config.qualifiers, nullptr);
    sdk::Qualifiers want{{"beta", "true"}};
    if (c.bedrock) want.emplace("bedrock", "true");
    EXPECT_EQ(*config.qualifiers, want);
    // One attribute per identifier, parent first, with the identifier as the caller gave it.
    ASSERT_EQ(config.open_telemetry.attributes.size(), c.ids.size());
    for (size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_EQ(config.open_telemetry.attributes[i].second, c.ids[i]);
    }
  }
}

// Each family carries its own tag, and only the Bedrock twins take the Bedrock route.
TEST(AgentOpsTest, EveryRowOfAFamilyCarriesItsTag) {
  const std::pair<std::string_view, std::string_view> families[] = {
      {"BetaAgent", kAgents},       {"BetaDeployment", kAgents}, {"BetaSession", kAgents},
      {"BetaEnvironment", kAgents}, {"BetaVault", kAgents},      {"BetaTunnel", kTunnels},
      {"BetaMemoryStore", kMemory}, {"BetaDream", kDreams},      {"BetaBedrock", kAgents},
  };
  int seen = 0;
  for (const OpSpec* op : kAllOps) {
    for (const auto& [prefix, tag] : families) {
      if (!op->name.starts_with(prefix)) continue;
      ++seen;
      EXPECT_TRUE(op->beta) << op->name;
      EXPECT_EQ(op->default_beta, tag) << op->name;
      EXPECT_EQ(op->bedrock, prefix == "BetaBedrock") << op->name;
    }
  }
  EXPECT_GT(seen, 0);
}

TEST(AgentOpsTest, EmptyIdentifierIsNamedParentFirst) {
  struct Case {
    const OpSpec& op;
    std::vector<std::string> ids;
    std::string_view message;
  } cases[] = {
      {kOpBetaAgentServiceArchive, {""}, "missing required agent_id parameter"},
      {kOpBetaSessionResourceServiceUpdate, {"", ""}, "missing required session_id parameter"},
      {kOpBetaSessionResourceServiceUpdate, {"s1", ""}, "missing required resource_id parameter"},
      {kOpBetaSessionThreadEventServiceList, {"", "t1"}, "missing required session_id parameter"},
      {kOpBetaBedrockMemoryStoreMemoryVersionServiceRedact,
       {"ms1", ""},
       "missing required memory_version_id parameter"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> path = sdk::OperationPath(c.op, c.ids);
    ASSERT_FALSE(path) << c.op.name;
    EXPECT_EQ(path.error().message(), c.message) << c.op.name;
  }
}

using AgentOpsWireTest = sdk::testing::FakeClientTest;

TEST_F(AgentOpsWireTest, GeneratedServiceSendsTheRowAndMergesCallerTags) {
  transport_.fallback = sdk::testing::FakeReply(200, {{"Content-Type", "application/json"}}, "{}");
  sdk::BetaVaultCredentialService credentials{Client()};
  auto validated =
      credentials.MCPOAuthValidate(base::Context::Background(), "v 1", "c/1", {},
                                   {sdk::option::WithHeaderAdd("quorvelid-beta", "caller")});
  ASSERT_TRUE(validated) << validated.error().message();
  ASSERT_EQ(transport_.sent.size(), 1u);
  EXPECT_EQ(transport_.sent[0].method, "POST");
  EXPECT_EQ(transport_.sent[0].url,
            "http://api.test/v1/vaults/v%201/credentials/c%2F1/mcp_oauth_validate");
  EXPECT_EQ(transport_.sent[0].headers.Values("quorvelid-beta"),
            (std::vector<std::string_view>{"managed-agents-2026-04-01", "caller"}));

  // The worker's poll names itself in its own header and keeps the caller's tags in front.
  sdk::BetaEnvironmentWorkService work{Client()};
  BetaEnvironmentWorkPollParams poll;
  poll.block_ms = 500;
  poll.quorvelid_worker_id = std::string("worker-1");
  poll.quorvelid_beta = std::vector<std::string>{"b1"};
  ASSERT_TRUE(work.Poll(base::Context::Background(), "e1", poll));
  ASSERT_EQ(transport_.sent.size(), 2u);
  EXPECT_EQ(transport_.sent[1].method, "GET");
  EXPECT_EQ(transport_.sent[1].url, "http://api.test/v1/environments/e1/work/poll?block_ms=500");
  EXPECT_EQ(transport_.sent[1].headers.Get("Quorvelid-Worker-ID"), "worker-1");
  EXPECT_EQ(transport_.sent[1].headers.Values("quorvelid-beta"),
            (std::vector<std::string_view>{"b1,managed-agents-2026-04-01"}));

  // Nothing goes out for an empty parent.
  EXPECT_FALSE(work.Poll(base::Context::Background(), "", poll));
  EXPECT_EQ(transport_.sent.size(), 2u);
}

// The agent and deployment calls take their typed records: the body, query and headers come
// from the record, and the reply reads as the row's record.
TEST_F(AgentOpsWireTest, TypedCallsSendTheirRecordAndReadTheirReply) {
  const sdk::testing::FakeReply agent_reply(200, {{"Content-Type", "application/json"}},
                                            R"({"id":"agent_1","type":"agent","version":1})");
  transport_.Add(agent_reply);
  transport_.Add(agent_reply);
  transport_.Add(
      sdk::testing::FakeReply(200, {{"Content-Type", "application/json"}},
                              R"({"id":"drun_1","type":"deployment_run",)"
                              R"("error":{"type":"vault_not_found_error","message":"gone"}})"));
  sdk::BetaAgentService agents = sdk::NewBetaAgentService(Client());
  BetaAgentNewParams create;
  create.name = "helper";
  create.model.id = "model-x";
  create.quorvelid_workspace_id = json::Opt<std::string>::Null();
  create.quorvelid_beta = std::vector<std::string>{"b1"};
  auto created = agents.New(base::Context::Background(), create);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(*(*created)->ID(), "agent_1");
  EXPECT_EQ(transport_.sent[0].body, R"({"model":{"id":"model-x"},"name":"helper"})");
  EXPECT_EQ(transport_.sent[0].headers.Values("quorvelid-beta"),
            (std::vector<std::string_view>{"b1,managed-agents-2026-04-01"}));
  EXPECT_EQ(transport_.sent[0].headers.Values("quorvelid-workspace-id"),
            (std::vector<std::string_view>{""}));

  BetaAgentGetParams version;
  version.version = int64_t{3};
  ASSERT_TRUE(agents.Get(base::Context::Background(), "a/b c", version));
  EXPECT_EQ(transport_.sent[1].url, "http://api.test/v1/agents/a%2Fb%20c?version=3");

  sdk::BetaDeploymentService deployments{Client()};
  auto run = deployments.Run(base::Context::Background(), "dep_1");
  ASSERT_TRUE(run) << run.error().message();
  const auto error = (*run)->Error()->AsAny();
  ASSERT_EQ(error.kind(), BetaManagedAgentsDeploymentRunErrorUnion::Kind::kVaultNotFoundError);
  EXPECT_EQ(*error.Get<BetaManagedAgentsVaultNotFoundRunErrorObject>()->Message(), "gone");
}

}  // namespace
}  // namespace kiv::api
