// Typed replies of the managed-agent calls and their Bedrock twins: each call's row names the
// record its reply decodes as, the record reads the members the service sends, and records that
// carry a secret, or whose raw text is kept out of print, never show it in their printed form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "../sdk/fake_client.h"
#include "reply_cases.h"
#include "api/bedrock.h"
#include "api/environments.h"
#include "api/memory.h"
#include "api/ops.h"
#include "api/paged_items.h"
#include "api/sessions.h"
#include "api/tunnels.h"
#include "api/vaults.h"
#include "json/document.h"
#include "sdk/services.h"

namespace api {
namespace {

using testing::CheckReplyCases;
using testing::kStamp;
using testing::Printed;
using testing::ReplyCase;

TEST(AgentRecordsTest, RepliesDecodeAsTheRecordTheirRowNames) {
  const ReplyCase cases[] = {
      {"agent archive", kOpBetaAgentServiceArchive, "BetaManagedAgentsAgent",
       R"({"id":"agent_1","archived_at":"2026-01-02T03:04:05Z","metadata":{"team":"core"},)"
       R"("name":"helper","type":"agent","version":3})",
       [](json::View v) {
         BetaManagedAgentsAgent agent(v);
         EXPECT_EQ(*agent.ID(), "agent_1");
         EXPECT_EQ(*agent.Version(), 3);
         EXPECT_EQ(agent.ArchivedAt()->UnixSeconds(), kStamp);
         EXPECT_EQ(agent.Metadata()->at("team"), "core");
       }},
      // The one deployment call that answers with a run, not a deployment.
      {"deployment run", kOpBetaDeploymentServiceRun, "BetaManagedAgentsDeploymentRun",
       R"({"id":"drun_1","deployment_id":"dep_1","session_id":"sesn_1","type":"deployment_run"})",
       [](json::View v) {
         BetaManagedAgentsDeploymentRun run(v);
         EXPECT_EQ(*run.DeploymentID(), "dep_1");
         EXPECT_EQ(*run.SessionID(), "sesn_1");
       }},
      {"dream cancel", kOpBetaDreamServiceCancel, "BetaDream",
       R"({"id":"dream_1","instructions":"tidy up","type":"dream"})",
       [](json::View v) {
         BetaDream dream(v);
         EXPECT_EQ(*dream.ID(), "dream_1");
         EXPECT_EQ(*dream.Instructions(), "tidy up");
       }},
      {"environment delete", kOpBetaEnvironmentServiceDelete, "BetaEnvironmentDeleteResponse",
       R"({"id":"env_1","type":"environment_deleted"})",
       [](json::View v) {
         BetaEnvironmentDeleteResponse deleted(v);
         EXPECT_EQ(*deleted.ID(), "env_1");
         EXPECT_EQ(*deleted.Type(), "environment_deleted");
       }},
      {"work heartbeat", kOpBetaEnvironmentWorkServiceHeartbeat,
       "BetaSelfHostedWorkHeartbeatResponse",
       R"({"last_heartbeat":"hb-7","lease_extended":false,"state":"stopping","ttl_seconds":30,)"
       R"("type":"work_heartbeat"})",
       [](json::View v) {
         BetaSelfHostedWorkHeartbeatResponse hb(v);
         EXPECT_EQ(*hb.LastHeartbeat(), "hb-7");
         EXPECT_TRUE(hb.LeaseExtended().field.Valid());
         EXPECT_FALSE(*hb.LeaseExtended());
         EXPECT_EQ(*hb.TTLSeconds(), 30);
         EXPECT_EQ(*hb.State(), "stopping");
       }},
      // A polled work item carries the secret that lets a worker act for the session.
      {"work poll", kOpBetaEnvironmentWorkServicePoll, "BetaSelfHostedWork",
       R"({"id":"work_1","data":{"id":"sesn_1","type":"session"},"secret":"w0rk-s3cret",)"
       R"("state":"queued","type":"work"})",
       [](json::View v) {
         BetaSelfHostedWork work(v);
         EXPECT_EQ(*work.ID(), "work_1");
         EXPECT_EQ(*work.Secret(), "w0rk-s3cret");
       },
       "w0rk-s3cret", Printed<BetaSelfHostedWork>},
      {"memory get", kOpBetaMemoryStoreMemoryServiceGet, "BetaManagedAgentsMemory",
       R"({"id":"mem_1","content":null,"content_size_bytes":12,"memory_store_id":"memstore_1",)"
       R"("path":"/notes.md","type":"memory"})",
       [](json::View v) {
         BetaManagedAgentsMemory memory(v);
         EXPECT_EQ(*memory.Path(), "/notes.md");
         EXPECT_EQ(*memory.ContentSizeBytes(), 12);
         EXPECT_TRUE(memory.Content().field.IsNull());
         EXPECT_TRUE(memory.UpdatedAt().field.IsMissing());
       }},
      {"memory store delete", kOpBetaMemoryStoreServiceDelete,
       "BetaManagedAgentsDeletedMemoryStore",
       R"({"id":"memstore_1","type":"memory_store_deleted"})",
       [](json::View v) { EXPECT_EQ(*BetaManagedAgentsDeletedMemoryStore(v).ID(), "memstore_1"); }},
      // A session's metadata (its raw text with every key it came with) prints as "REDACTED".
      {"session get", kOpBetaSessionServiceGet, "BetaManagedAgentsSession",
       R"({"id":"sesn_1","note":"pr1vate-note","status":"rescheduling",)"
       R"("type":"session","vault_ids":["vlt_1"]})",
       [](json::View v) {
         BetaManagedAgentsSession session(v);
         EXPECT_EQ(*session.Status(), "rescheduling");
         EXPECT_EQ(*session.VaultIDs(), std::vector<std::string>{"vlt_1"});
         EXPECT_EQ(session.ExtraFields().count("note"), 1u);
       },
       "pr1vate-note", Printed<BetaManagedAgentsSession>},
      {"session resource get", kOpBetaSessionResourceServiceGet,
       "BetaSessionResourceGetResponseUnion",
       R"({"memory_store_id":"memstore_1","type":"memory_store","access":"read_only",)"
       R"("instructions":null})",
       [](json::View v) {
         BetaSessionResourceGetResponseUnion resource(v);
         auto any = resource.AsAny();
         ASSERT_EQ(any.kind(), BetaSessionResourceGetResponseUnion::Kind::kMemoryStore);
         auto store = any.Get<BetaManagedAgentsMemoryStoreResource>();
         ASSERT_TRUE(store);
         EXPECT_EQ(*store->MemoryStoreID(), "memstore_1");
         EXPECT_EQ(*store->Access(), "read_only");
         EXPECT_TRUE(store->Instructions().field.IsNull());
         EXPECT_FALSE(any.Get<BetaManagedAgentsFileResource>());
       }},
      {"session resource delete", kOpBetaSessionResourceServiceDelete,
       "BetaManagedAgentsDeleteSessionResource",
       R"({"id":"sesrsc_1","type":"session_resource_deleted"})",
       [](json::View v) {
         EXPECT_EQ(*BetaManagedAgentsDeleteSessionResource(v).ID(), "sesrsc_1");
       }},
      {"events send", kOpBetaSessionEventServiceSend, "BetaManagedAgentsSendSessionEvents",
       R"({"data":[{"id":"sevt_1","type":"user.interrupt","processed_at":null,)"
       R"("session_thread_id":"sthr_1"}]})",
       [](json::View v) {
         BetaManagedAgentsSendSessionEvents sent(v);
         ASSERT_EQ(sent.Data()->size(), 1u);
         const BetaManagedAgentsSendSessionEventsDataUnion event = sent.Data()->front();
         EXPECT_EQ(*event.Type(), "user.interrupt");
         EXPECT_EQ(*event.SessionThreadID(), "sthr_1");
         EXPECT_TRUE(event.ProcessedAt().field.IsNull());
       }},
      {"tunnel certificate archive", kOpBetaTunnelCertificateServiceArchive,
       "BetaTunnelCertificate",
       R"({"id":"tcert_1","expires_at":"2026-01-02T03:04:05Z","fingerprint":"ab:cd",)"
       R"("tunnel_id":"tnl_1","type":"tunnel_certificate"})",
       [](json::View v) {
         BetaTunnelCertificate cert(v);
         EXPECT_EQ(*cert.Fingerprint(), "ab:cd");
         EXPECT_EQ(cert.ExpiresAt()->UnixSeconds(), kStamp);
       }},
      {"tunnel token", kOpBetaTunnelServiceRevealToken, "BetaTunnelToken",
       R"({"id":"tnl_1","tunnel_token":"tnl-t0ken","type":"tunnel_token"})",
       [](json::View v) { EXPECT_EQ(*BetaTunnelToken(v).TunnelToken(), "tnl-t0ken"); }, "tnl-t0ken",
       Printed<BetaTunnelToken>},
      {"vault delete", kOpBetaVaultServiceDelete, "BetaManagedAgentsDeletedVault",
       R"({"id":"vlt_1","type":"vault_deleted"})",
       [](json::View v) { EXPECT_EQ(*BetaManagedAgentsDeletedVault(v).ID(), "vlt_1"); }},
      // The auth block names the token endpoint and client of the credential.
      {"credential get", kOpBetaVaultCredentialServiceGet, "BetaManagedAgentsCredential",
       R"({"id":"cred_1","auth":{"type":"mcp_oauth","token_endpoint":"https://idp.test/t0k"},)"
       R"("metadata":{"k":"v"},"type":"vault_credential","vault_id":"vlt_1"})",
       [](json::View v) {
         BetaManagedAgentsCredential credential(v);
         EXPECT_EQ(*credential.VaultID(), "vlt_1");
         EXPECT_EQ(credential.Metadata()->at("k"), "v");
         EXPECT_EQ(credential.Auth()->Get("token_endpoint").String(), "https://idp.test/t0k");
       },
       "idp.test", Printed<BetaManagedAgentsCredential>},
      {"credential validation", kOpBetaVaultCredentialServiceMCPOAuthValidate,
       "BetaManagedAgentsCredentialValidation",
       R"({"credential_id":"cred_1","has_refresh_token":true,)"
       R"("mcp_probe":{"method":"POST","http_response":{"body":"ok","body_truncated":false,)"
       R"("content_type":"text/plain","status_code":401}},)"
       R"("refresh":{"status":"never_seen_before","http_response":{"status_code":200}},)"
       R"("status":"invalid","type":"vault_credential_validation",)"
       R"("validated_at":"2026-01-02T03:04:05Z","vault_id":"vlt_1"})",
       [](json::View v) {
         BetaManagedAgentsCredentialValidation validation(v);
         EXPECT_TRUE(*validation.HasRefreshToken());
         EXPECT_EQ(*validation.MCPProbe()->Method(), "POST");
         EXPECT_EQ(*validation.MCPProbe()->HTTPResponse()->StatusCode(), 401);
         EXPECT_EQ(*validation.Refresh()->Status(), "never_seen_before");
         EXPECT_EQ(*validation.Refresh()->HTTPResponse()->StatusCode(), 200);
         EXPECT_EQ(validation.ValidatedAt()->UnixSeconds(), kStamp);
       }},
      {"bedrock memory store", kOpBetaBedrockMemoryStoreServiceGet,
       "BetaManagedAgentsBedrockMemoryStore",
       R"({"id":"memstore_1","created_by":{"type":"role_actor","arn":"arn:aws:iam::1:role/r",)"
       R"("role_id":"AROA1"},"resource_arn":"arn:aws:bedrock:::ms/1","type":"memory_store"})",
       [](json::View v) {
         BetaManagedAgentsBedrockMemoryStore store(v);
         EXPECT_EQ(*store.ResourceARN(), "arn:aws:bedrock:::ms/1");
         auto actor = store.CreatedBy()->AsAny();
         ASSERT_EQ(actor.kind(), BetaManagedAgentsCallerIdentityUnion::Kind::kRoleActor);
         EXPECT_EQ(*actor.Get<BetaManagedAgentsRoleActor>()->RoleID(), "AROA1");
       }},
      {"bedrock agent", kOpBetaBedrockAgentServiceUpdate, "BetaManagedAgentsBedrockAgent",
       R"({"id":"agent_1","created_by":{"type":"person_actor","issuer":"idp","subject":"u1"},)"
       R"("execution_identity":null,"version":2,"type":"agent"})",
       [](json::View v) {
         BetaManagedAgentsBedrockAgent agent(v);
         EXPECT_EQ(*agent.Version(), 2);
         EXPECT_EQ(*agent.CreatedBy()->AsPersonActor().Subject(), "u1");
         EXPECT_TRUE(agent.ExecutionIdentity().field.IsNull());
       }},
      // The Bedrock session delete answers with the first-party record.
      {"bedrock session delete", kOpBetaBedrockSessionServiceDelete,
       "BetaManagedAgentsDeletedSession", R"({"id":"sesn_1","type":"session_deleted"})",
       [](json::View v) { EXPECT_EQ(*BetaManagedAgentsDeletedSession(v).ID(), "sesn_1"); }},
      {"bedrock events send", kOpBetaBedrockSessionEventServiceSend,
       "BetaManagedAgentsSendBedrockSessionEvents",
       R"({"data":[{"id":"sevt_1","type":"user.mcp_elicitation_response",)"
       R"("mcp_elicitation_id":"elic_1","sent_by":{"type":"person_actor","subject":"u1"}}]})",
       [](json::View v) {
         BetaManagedAgentsSendBedrockSessionEvents sent(v);
         ASSERT_EQ(sent.Data()->size(), 1u);
         const BetaManagedAgentsBedrockInputEventUnion event = sent.Data()->front();
         EXPECT_EQ(*event.MCPElicitationID(), "elic_1");
         EXPECT_EQ(*event.SentBy()->Subject(), "u1");
       }},
  };
  CheckReplyCases(cases);
}

using AgentRecordsWireTest = sdk::testing::FakeClientTest;

// The generated call hands out the typed reply, so a caller reads members and variants without
// decoding anything itself.
TEST_F(AgentRecordsWireTest, GeneratedCallReturnsTheTypedReply) {
  transport_.Add(sdk::testing::FakeReply(
      200, {{"Content-Type", "application/json"}},
      R"({"id":"sesrsc_1","file_id":"file_1","mount_path":"/mnt/f","type":"file"})"));
  sdk::BetaSessionResourceService resources{Client()};
  auto got = resources.Get(ctx_, "sesn_1", "sesrsc_1");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*(*got)->AsFile().FileID(), "file_1");
  EXPECT_EQ((*got)->AsAny().kind(), BetaSessionResourceGetResponseUnion::Kind::kFile);
  ASSERT_EQ(transport_.sent.size(), 1u);
  EXPECT_EQ(transport_.sent[0].url, "http://api.test/v1/sessions/sesn_1/resources/sesrsc_1");
}

}  // namespace
}  // namespace api
