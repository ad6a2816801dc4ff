// The operation rows of the managed-agent families (agents, deployments, sessions, environments,
// vaults, tunnels, memory stores, dreams) and of their Bedrock twins: what one call of a row puts
// on the request, and which identifier an empty one is reported as.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../sdk/fake_client.h"
#include "api/ops.h"
#include "sdk/client.h"
#include "sdk/invoke.h"
#include "sdk/options.h"
#include "sdk/request_config.h"
#include "sdk/services.h"

namespace api {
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

TEST(AgentOpsTest, RowsGiveMethodPathBetaSpanAndRetries) {
  const RowCase cases[] = {
      {kOpBetaAgentServiceNew, {}, Verb::kPost, "v1/agents", kAgents, "quorvelid.agents.create",
       true, false},
      {kOpBetaAgentServiceGet, {"a/1"}, Verb::kGet, "v1/agents/a%2F1", kAgents,
       "quorvelid.agents.retrieve", false, false},
      {kOpBetaAgentVersionServiceList, {"a1"}, Verb::kGet, "v1/agents/a1/versions", kAgents,
       "quorvelid.agents.versions.list", false, false},
      {kOpBetaDeploymentServiceNew, {}, Verb::kPost, "v1/deployments", kAgents,
       "quorvelid.deployments.create", true, false},
      {kOpBetaDeploymentServiceUnpause, {"d1"}, Verb::kPost, "v1/deployments/d1/unpause", kAgents,
       "quorvelid.deployments.unpause", false, false},
      {kOpBetaDeploymentRunServiceGet, {"r1"}, Verb::kGet, "v1/deployment_runs/r1", kAgents,
       "quorvelid.deployment_runs.retrieve", false, false},
      {kOpBetaSessionServiceDelete, {"s 1"}, Verb::kDelete, "v1/sessions/s%201", kAgents,
       "quorvelid.sessions.delete", false, false},
      {kOpBetaSessionEventServiceStreamEvents, {"s1"}, Verb::kGet, "v1/sessions/s1/events/stream",
       kAgents, "quorvelid.sessions.events.stream", false, false},
      {kOpBetaSessionResourceServiceAdd, {"s1"}, Verb::kPost, "v1/sessions/s1/resources", kAgents,
       "quorvelid.sessions.resources.add", false, false},
      {kOpBetaSessionThreadServiceArchive, {"s1", "t1"}, Verb::kPost,
       "v1/sessions/s1/threads/t1/archive", kAgents, "quorvelid.sessions.threads.archive", false,
       false},
      {kOpBetaSessionThreadEventServiceStreamEvents, {"s1", "t1"}, Verb::kGet,
       "v1/sessions/s1/threads/t1/stream", kAgents, "quorvelid.sessions.threads.events.stream",
       false, false},
      {kOpBetaEnvironmentServiceNew, {}, Verb::kPost, "v1/environments", kAgents,
       "quorvelid.environments.create", true, false},
      {kOpBetaEnvironmentWorkServiceHeartbeat, {"e1", "w1"}, Verb::kPost,
       "v1/environments/e1/work/w1/heartbeat", kAgents, "quorvelid.environments.work.heartbeat",
       true, false},  // a resent heartbeat would carry a stale expected_last_heartbeat
      {kOpBetaEnvironmentWorkServicePoll, {"e1"}, Verb::kGet, "v1/environments/e1/work/poll",
       kAgents, "quorvelid.environments.work.poll", false, false},
      {kOpBetaVaultServiceNew, {}, Verb::kPost, "v1/vaults", kAgents, "quorvelid.vaults.create",
       true, false},
      {kOpBetaVaultCredentialServiceMCPOAuthValidate, {"v1", "c1"}, Verb::kPost,
       "v1/vaults/v1/credentials/c1/mcp_oauth_validate", kAgents,
       "quorvelid.vaults.credentials.mcp_oauth_validate", false, false},
      {kOpBetaTunnelServiceNew, {}, Verb::kPost, "v1/tunnels", kTunnels, "quorvelid.tunnels.create",
       false, false},
      {kOpBetaTunnelCertificateServiceArchive, {"tn1", "cert1"}, Verb::kPost,
       "v1/tunnels/tn1/certificates/cert1/archive", kTunnels,
       "quorvelid.tunnels.certificates.archive", false, false},
      {kOpBetaMemoryStoreServiceNew, {}, Verb::kPost, "v1/memory_stores", kMemory,
       "quorvelid.memory_stores.create", true, false},
      {kOpBetaMemoryStoreMemoryServiceDelete, {"ms1", "m1"}, Verb::kDelete,
       "v1/memory_stores/ms1/memories/m1", kMemory, "quorvelid.memory_stores.memories.delete",
       false, false},
      {kOpBetaMemoryStoreMemoryVersionServiceRedact, {"ms1", "mv1"}, Verb::kPost,
       "v1/memory_stores/ms1/memory_versions/mv1/redact", kMemory,
       "quorvelid.memory_stores.memory_versions.redact", false, false},
      {kOpBetaDreamServiceNew, {}, Verb::kPost, "v1/dreams", kDreams, "quorvelid.dreams.create",
       false, false},
      {kOpBetaDreamServiceCancel, {"dr1"}, Verb::kPost, "v1/dreams/dr1/cancel", kDreams,
       "quorvelid.dreams.cancel", false, false},
      {kOpBetaBedrockAgentServiceNew, {}, Verb::kPost, "v1/agents", kAgents,
       "quorvelid.agents.create", true, true},
      {kOpBetaBedrockSessionServiceNew, {}, Verb::kPost, "v1/sessions", kAgents,
       "quorvelid.sessions.create", false, true},
      {kOpBetaBedrockSessionThreadEventServiceList, {"s1", "t1"}, Verb::kGet,
       "v1/sessions/s1/threads/t1/events", kAgents, "quorvelid.sessions.threads.events.list",
       false, true},
      {kOpBetaBedrockMemoryStoreMemoryServiceNew, {"ms1"}, Verb::kPost,
       "v1/memory_stores/ms1/memories", kAgents, "quorvelid.memory_stores.memories.create", true,
       true},
      {kOpBetaBedrockMemoryStoreMemoryVersionServiceGet, {"ms1", "mv1"}, Verb::kGet,
       "v1/memory_stores/ms1/memory_versions/mv1", kAgents,
       "quorvelid.memory_stores.memory_versions.retrieve", false, true},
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

TEST(AgentOpsTest, CreatesNameTheAttributeOfTheNewId) {
  const std::pair<const OpSpec&, std::string_view> cases[] = {
      {kOpBetaAgentServiceNew, "gen_ai.agent.id"},
      {kOpBetaDeploymentServiceNew, "quorvelid.deployment.id"},
      {kOpBetaSessionServiceNew, "quorvelid.session.id"},
      {kOpBetaSessionResourceServiceAdd, "quorvelid.session.resource.id"},
      {kOpBetaEnvironmentServiceNew, "quorvelid.environment.id"},
      {kOpBetaVaultServiceNew, "quorvelid.vault.id"},
      {kOpBetaVaultCredentialServiceNew, "quorvelid.vault.credential.id"},
      {kOpBetaTunnelServiceNew, "quorvelid.tunnel.id"},
      {kOpBetaTunnelCertificateServiceNew, "quorvelid.tunnel.certificate.id"},
      {kOpBetaMemoryStoreServiceNew, "gen_ai.memory.store.id"},
      {kOpBetaMemoryStoreMemoryServiceNew, "gen_ai.memory.record.id"},
      {kOpBetaDreamServiceNew, "quorvelid.dream.id"},
      {kOpBetaBedrockSessionServiceNew, "quorvelid.session.id"},
      {kOpBetaBedrockMemoryStoreServiceNew, "gen_ai.memory.store.id"},
      {kOpBetaSessionServiceGet, ""},
      {kOpBetaDeploymentServiceRun, ""},
  };
  for (const auto& [op, key] : cases) EXPECT_EQ(op.created_id_key, key) << op.name;
}

// Each family carries its own tag, and only the Bedrock twins take the Bedrock route.
TEST(AgentOpsTest, EveryRowOfAFamilyCarriesItsTag) {
  const std::pair<std::string_view, std::string_view> families[] = {
      {"BetaAgent", kAgents},         {"BetaDeployment", kAgents}, {"BetaSession", kAgents},
      {"BetaEnvironment", kAgents},   {"BetaVault", kAgents},      {"BetaTunnel", kTunnels},
      {"BetaMemoryStore", kMemory},   {"BetaDream", kDreams},      {"BetaBedrock", kAgents},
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
      {kOpBetaDeploymentServicePause, {""}, "missing required deployment_id parameter"},
      {kOpBetaDeploymentRunServiceGet, {""}, "missing required deployment_run_id parameter"},
      {kOpBetaSessionEventServiceSend, {""}, "missing required session_id parameter"},
      {kOpBetaSessionResourceServiceUpdate, {"", ""}, "missing required session_id parameter"},
      {kOpBetaSessionResourceServiceUpdate, {"s1", ""}, "missing required resource_id parameter"},
      {kOpBetaSessionThreadEventServiceList, {"", "t1"}, "missing required session_id parameter"},
      {kOpBetaSessionThreadEventServiceList, {"s1", ""}, "missing required thread_id parameter"},
      {kOpBetaEnvironmentWorkServiceStop, {"", ""}, "missing required environment_id parameter"},
      {kOpBetaEnvironmentWorkServiceStop, {"e1", ""}, "missing required work_id parameter"},
      {kOpBetaVaultCredentialServiceArchive, {"", ""}, "missing required vault_id parameter"},
      {kOpBetaVaultCredentialServiceArchive, {"v1", ""},
       "missing required credential_id parameter"},
      {kOpBetaTunnelCertificateServiceGet, {"", ""}, "missing required tunnel_id parameter"},
      {kOpBetaTunnelCertificateServiceGet, {"tn1", ""},
       "missing required certificate_id parameter"},
      {kOpBetaMemoryStoreMemoryServiceGet, {"", ""}, "missing required memory_store_id parameter"},
      {kOpBetaMemoryStoreMemoryServiceGet, {"ms1", ""}, "missing required memory_id parameter"},
      {kOpBetaBedrockMemoryStoreMemoryVersionServiceRedact, {"ms1", ""},
       "missing required memory_version_id parameter"},
      {kOpBetaDreamServiceArchive, {""}, "missing required dream_id parameter"},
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
  auto validated = credentials.MCPOAuthValidate(
      base::Context::Background(), "v 1", "c/1",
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

}  // namespace
}  // namespace api
