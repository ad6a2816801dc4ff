// Typed replies of the managed-agent calls and their Bedrock twins: each call's row names the
// record its reply decodes as, the record reads the members the service sends, and records that
// carry a secret, or whose raw text is kept out of print, never show it in their printed form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include <kiv/api/bedrock.h>
#include <kiv/api/environments.h>
#include <kiv/api/memory.h>
#include <kiv/api/ops.h>
#include <kiv/api/paged_items.h>
#include <kiv/api/sessions.h>
#include <kiv/api/tunnels.h>
#include <kiv/api/vaults.h>
#include <kiv/json/document.h>
#include <kiv/sdk/agents.h>

#include "../sdk/fake_client.h"
#include "reply_cases.h"

namespace kiv::api {
namespace {

using testing::CheckReplyCases;
using testing::kStamp;
using testing::Printed;
using testing::ReplyCase;

// Runs a table of canned JSON replies through typed records, then makes one call over a fake
// transport to see that the generated client hands back the same kind of record. A row pairs an
// operation constant with a record name, a body and a check that builds the record over the parsed
// view and reads it through accessors. Rows whose body holds text kept out of print add that text
// and a printer for the record. The rows share no state: their checks capture nothing, and
// CheckReplyCases receives the whole table at the end. In the wire test the reply has to be queued
// before the call, because the transport answers from what was added.
TEST(AgentRecordsTest, RepliesDecodeAsTheRecordTheirRowNames) {
  // A row is a label, the operation, the record name, the reply body and the check, with a
  // withheld text and a printer as an optional last pair. Long bodies are split over adjacent raw
  // literals that the language joins without a separator, so a comma between two members has to
  // sit inside one of the pieces.
  const ReplyCase cases[] = {
      {"agent archive", kOpBetaAgentServiceArchive, "BetaManagedAgentsAgent",
       R"({"id":"agent_1","archived_at":"2026-01-02T03:04:05Z","metadata":{"team":"core"},)"
       R"("name":"helper","type":"agent","version":3})",
       [](json::View v) {
         // The record is built straight over the view, and an accessor's result is dereferenced to
         // get the value. The version is compared as a number here, while a skill's version in the
         // next row is text.
         BetaManagedAgentsAgent agent(v);
         EXPECT_EQ(*agent.ID(), "agent_1");
         EXPECT_EQ(*agent.Version(), 3);
         // The accessor turns the timestamp text into a time: 2026-01-02T03:04:05Z is 1767323045
         // seconds after the Unix epoch. Rows that check a time reuse this same stamp in their
         // bodies, so changing it in one body breaks the comparison with kStamp.
         EXPECT_EQ(agent.ArchivedAt()->UnixSeconds(), kStamp);
         EXPECT_EQ(agent.Metadata()->at("team"), "core");
       }},
      // The parts of an agent read typed; an MCP server's URL never shows in print.
      {"agent get", kOpBetaAgentServiceGet, "BetaManagedAgentsAgent",
       R"({"id":"agent_2","execution_identity":{"type":"aws_role","role_arn":"arn:aws:iam::1:role/a"},)"
       R"("mcp_servers":[{"name":"docs","type":"url","url":"https://mcp.test/k3y"}],)"
       R"("model":{"id":"model-x","effort":{"type":"xhigh"},"speed":"fast"},)"
       R"("skills":[{"skill_id":"sk_1","type":"custom","version":"7"}],)"
       R"("tools":[{"type":"mcp_toolset","mcp_server_name":"docs",)"
       R"("default_config":{"enabled":false,"permission_policy":{"type":"always_ask"}}},)"
       R"({"type":"custom","name":"lookup","description":"find it"}],"type":"agent"})",
       [](json::View v) {
         BetaManagedAgentsAgent agent(v);
         // AsAny picks the variant from the object's "type", here "aws_role". The kind is asserted
         // before Get is dereferenced, since Get for a kind that was not chosen comes back empty.
         const auto identity = agent.ExecutionIdentity()->AsAny();
         ASSERT_EQ(identity.kind(), BetaManagedAgentsExecutionIdentityUnion::Kind::kAWSRole);
         EXPECT_EQ(*identity.Get<BetaManagedAgentsAWSRoleExecutionIdentity>()->RoleARN(),
                   "arn:aws:iam::1:role/a");
         // The size is asserted first because front() needs an element. A failing ASSERT returns
         // from this lambda only, so the reads below it are skipped.
         ASSERT_EQ(agent.MCPServers()->size(), 1u);
         // The accessor still gives the full URL. Only the printed form has to leave out "k3y",
         // which the last two entries of this row ask for.
         EXPECT_EQ(*agent.MCPServers()->front().URL(), "https://mcp.test/k3y");
         EXPECT_EQ(*agent.Model()->ID(), "model-x");
         EXPECT_EQ(*agent.Model()->Speed(), "fast");
         // The effort arrives as an object, {"type":"xhigh"}, and its type alone settles the kind.
         EXPECT_EQ(agent.Model()->Effort()->AsAny().kind(),
                   BetaManagedAgentsModelConfigEffortUnion::Kind::kXhigh);
         // A key that is absent from the body reads as missing, which is a different state from a
         // key sent as null.
         EXPECT_TRUE(agent.Model()->InferenceGeo().field.IsMissing());
         ASSERT_EQ(agent.Skills()->size(), 1u);
         // AsCustom views the skill as that variant directly, without going through AsAny and a
         // kind check.
         EXPECT_EQ(*agent.Skills()->front().AsCustom().Version(), "7");
         ASSERT_EQ(agent.Tools()->size(), 2u);
         // The tool union also has a flat view: members of its variants, such as the server name
         // and the default configuration, are read on the union itself without choosing a variant
         // first.
         const BetaManagedAgentsAgentToolUnion toolset = agent.Tools()->at(0);
         EXPECT_EQ(*toolset.MCPServerName(), "docs");
         EXPECT_FALSE(*toolset.DefaultConfig()->Enabled());
         EXPECT_EQ(*toolset.DefaultConfig()->PermissionPolicy()->Type(), "always_ask");
         // The second tool is of another kind, yet its name is read through the same flat view.
         EXPECT_EQ(*agent.Tools()->at(1).Name(), "lookup");
       },
       "k3y", Printed<BetaManagedAgentsAgent>},
      {"deployment get", kOpBetaDeploymentServiceGet, "BetaManagedAgentsDeployment",
       R"({"id":"dep_1","agent":{"id":"agent_1","type":"agent","version":4},"status":"paused",)"
       R"("paused_reason":{"type":"error","error":{"type":"agent_archived_error"}},)"
       R"("schedule":{"expression":"0 9 * * 1","timezone":"UTC","type":"cron","last_run_at":null,)"
       R"("upcoming_runs_at":["2026-01-02T03:04:05Z"]},"budget":null,"type":"deployment"})",
       [](json::View v) {
         BetaManagedAgentsDeployment deployment(v);
         EXPECT_EQ(*deployment.Agent()->ID(), "agent_1");
         EXPECT_EQ(*deployment.Agent()->Version(), 4);
         EXPECT_EQ(*deployment.Status(), "paused");
         // Two levels carry a "type" here. The outer one, "error", chooses the variant of the
         // paused reason, and the inner one says which error it was and is read as plain text.
         const auto reason = deployment.PausedReason()->AsAny();
         ASSERT_EQ(reason.kind(), BetaManagedAgentsDeploymentPausedReasonUnion::Kind::kError);
         EXPECT_EQ(*reason.Get<BetaManagedAgentsErrorDeploymentPausedReason>()->Error()->Type(),
                   "agent_archived_error");
         // The schedule is kept in a local because four checks read it.
         const BetaManagedAgentsSchedule schedule = *deployment.Schedule();
         EXPECT_EQ(*schedule.Expression(), "0 9 * * 1");
         // The key is present with a null value, so IsNull holds where IsMissing would not.
         EXPECT_TRUE(schedule.LastRunAt().field.IsNull());
         // The times in this list are typed one by one, so an element answers UnixSeconds just as
         // a single time member does.
         ASSERT_EQ(schedule.UpcomingRunsAt()->size(), 1u);
         EXPECT_EQ(schedule.UpcomingRunsAt()->front().UnixSeconds(), kStamp);
         EXPECT_TRUE(deployment.Budget().field.IsNull());
       }},
      // The one deployment call that answers with a run, not a deployment.
      {"deployment run", kOpBetaDeploymentServiceRun, "BetaManagedAgentsDeploymentRun",
       R"({"id":"drun_1","deployment_id":"dep_1","session_id":"sesn_1","type":"deployment_run",)"
       R"("error":null,"trigger_context":{"type":"schedule","scheduled_at":"2026-01-02T03:04:05Z"}})",
       [](json::View v) {
         BetaManagedAgentsDeploymentRun run(v);
         EXPECT_EQ(*run.DeploymentID(), "dep_1");
         EXPECT_EQ(*run.SessionID(), "sesn_1");
         // A run that succeeded carries "error":null, and a caller can tell that apart from a
         // reply that has no such key.
         EXPECT_TRUE(run.Error().field.IsNull());
         // The trigger context is a union as well; AsSchedule reaches the variant that has a
         // scheduled time.
         EXPECT_EQ(run.TriggerContext()->AsSchedule().ScheduledAt()->UnixSeconds(), kStamp);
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
         // The heartbeat mark is compared as text: "hb-7" is no timestamp, and the record passes
         // it on unparsed.
         EXPECT_EQ(*hb.LastHeartbeat(), "hb-7");
         // Valid is checked before the value so that the false below is known to have come from
         // the reply and not from an absent key.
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
         // The secret has to stay readable in code, because the caller needs it, while the printer
         // at the end of the row is held to leaving the same text out.
         EXPECT_EQ(*work.Secret(), "w0rk-s3cret");
       },
       "w0rk-s3cret", Printed<BetaSelfHostedWork>},
      {"memory get", kOpBetaMemoryStoreMemoryServiceGet, "BetaManagedAgentsMemory",
       R"({"id":"mem_1","content":null,"content_size_bytes":12,"memory_store_id":"memstore_1",)"
       R"("path":"/notes.md","type":"memory"})",
       [](json::View v) {
         BetaManagedAgentsMemory memory(v);
         EXPECT_EQ(*memory.Path(), "/notes.md");
         // The size, 12, is given even though the content is null, so a null content does not mean
         // an empty memory.
         EXPECT_EQ(*memory.ContentSizeBytes(), 12);
         EXPECT_TRUE(memory.Content().field.IsNull());
         // The body has no update time, so this is missing, while the content one line up is null.
         // Together the two lines keep both states apart in a single record.
         EXPECT_TRUE(memory.UpdatedAt().field.IsMissing());
       }},
      {"memory version get", kOpBetaMemoryStoreMemoryVersionServiceGet,
       "BetaManagedAgentsMemoryVersion",
       R"({"id":"memver_1","created_by":{"type":"api_actor","api_key_id":"key_1"},)"
       R"("redacted_by":{"type":"session_actor","session_id":"sesn_1"},"type":"memory_version"})",
       [](json::View v) {
         BetaManagedAgentsMemoryVersion version(v);
         // The two actors are read by different routes: this one through the direct As accessor,
         // the next through AsAny, a kind check and Get.
         EXPECT_EQ(*version.CreatedBy()->AsAPIActor().APIKeyID(), "key_1");
         const auto redactor = version.RedactedBy()->AsAny();
         ASSERT_EQ(redactor.kind(), BetaManagedAgentsActorUnion::Kind::kSessionActor);
         EXPECT_EQ(*redactor.Get<BetaManagedAgentsSessionActor>()->SessionID(), "sesn_1");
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
         // The status is compared as text, so the record does not have to know a value in order to
         // return it.
         EXPECT_EQ(*session.Status(), "rescheduling");
         EXPECT_EQ(*session.VaultIDs(), std::vector<std::string>{"vlt_1"});
         // A key the record does not declare lands in the extra fields. It can still be looked up
         // there, although the printed session must not show its value.
         EXPECT_EQ(session.ExtraFields().count("note"), 1u);
       },
       "pr1vate-note", Printed<BetaManagedAgentsSession>},
      // The agent snapshot, budget, usage and statistics of a session read typed.
      {"session snapshot", kOpBetaSessionServiceArchive, "BetaManagedAgentsSession",
       R"({"id":"sesn_2","agent":{"id":"agent_1","version":2,"type":"agent",)"
       R"("mcp_servers":[{"name":"docs","type":"url","url":"https://mcp.test/k3y"}],)"
       R"("skills":[{"skill_id":"sk_q","type":"quorvelid","version":"latest"}],)"
       R"("tools":[{"type":"agent_toolset_20260401","default_config":{"enabled":true}}]},)"
       R"("budget":{"type":"limit","max_list_cost":{"amount":"12.50","currency":"USD"}},)"
       R"("outcome_evaluations":[{"outcome_id":"out_1","iteration":2,"result":"passed",)"
       R"("completed_at":"2026-01-02T03:04:05Z","type":"outcome_evaluation"}],)"
       R"("stats":{"active_seconds":1.5,"duration_seconds":9.25},)"
       R"("usage":{"input_tokens":100,"output_tokens":40,"list_cost":null,)"
       R"("cache_creation":{"ephemeral_5m_input_tokens":8}},"type":"session"})",
       [](json::View v) {
         BetaManagedAgentsSession session(v);
         // The agent inside a session has its own record type, distinct from the one the agent
         // calls return, with its own unions for skills and tools.
         const BetaManagedAgentsSessionAgent agent = *session.Agent();
         EXPECT_EQ(*agent.Version(), 2);
         EXPECT_EQ(*agent.MCPServers()->front().Name(), "docs");
         // The kind comes from the skill's "type"; the id and version beside it play no part.
         EXPECT_EQ(agent.Skills()->front().AsAny().kind(),
                   BetaManagedAgentsSessionAgentSkillUnion::Kind::kQuorvelid);
         // The flat view reaches the default configuration of a built-in tool set just as it does
         // for an MCP tool set.
         EXPECT_TRUE(*agent.Tools()->front().DefaultConfig()->Enabled());
         // Money travels as decimal text, so "12.50" keeps its trailing zero. Reading it as a
         // number would lose that and could round.
         EXPECT_EQ(*session.Budget()->MaxListCost()->Amount(), "12.50");
         const auto evaluation = session.OutcomeEvaluations()->front();
         EXPECT_EQ(*evaluation.Iteration(), 2);
         EXPECT_EQ(evaluation.CompletedAt()->UnixSeconds(), kStamp);
         // The value 9.25 has an exact binary form, so the body's text and the literal here give
         // the same double.
         EXPECT_DOUBLE_EQ(*session.Stats()->DurationSeconds(), 9.25);
         const BetaManagedAgentsSessionUsage usage = *session.Usage();
         EXPECT_EQ(*usage.InputTokens(), 100);
         // A null list cost and an absent server tool usage both have no value, but they are
         // reported as different states.
         EXPECT_TRUE(usage.ListCost().field.IsNull());
         EXPECT_TRUE(usage.ServerToolUse().field.IsMissing());
         EXPECT_EQ(*usage.CacheCreation()->Ephemeral5mInputTokens(), 8);
       },
       "k3y", Printed<BetaManagedAgentsSession>},
      {"thread get", kOpBetaSessionThreadServiceGet, "BetaManagedAgentsSessionThread",
       R"({"id":"sthr_1","stats":{"startup_seconds":0.5},"usage":{"output_tokens":9,)"
       R"("server_tool_use":{"web_search_requests":2},"list_cost":{"amount":"0.01",)"
       R"("currency":"USD"}},"type":"session_thread"})",
       [](json::View v) {
         BetaManagedAgentsSessionThread thread(v);
         EXPECT_DOUBLE_EQ(*thread.Stats()->StartupSeconds(), 0.5);
         EXPECT_EQ(*thread.Usage()->OutputTokens(), 9);
         // The thread's usage does carry server tool usage, the member that was missing in the
         // session row above, so here the nested record can be read.
         EXPECT_EQ(*thread.Usage()->ServerToolUse()->WebSearchRequests(), 2);
         EXPECT_EQ(*thread.Usage()->ListCost()->Amount(), "0.01");
       }},
      {"session resource get", kOpBetaSessionResourceServiceGet,
       "BetaSessionResourceGetResponseUnion",
       R"({"memory_store_id":"memstore_1","type":"memory_store","access":"read_only",)"
       R"("instructions":null})",
       [](json::View v) {
         BetaSessionResourceGetResponseUnion resource(v);
         // Any one of several resource records may come back, and "type":"memory_store" decides
         // which. The position of that key does not matter: here it stands second.
         auto any = resource.AsAny();
         ASSERT_EQ(any.kind(), BetaSessionResourceGetResponseUnion::Kind::kMemoryStore);
         auto store = any.Get<BetaManagedAgentsMemoryStoreResource>();
         // What Get returns converts to bool, and it is tested before the arrows below look
         // inside.
         ASSERT_TRUE(store);
         EXPECT_EQ(*store->MemoryStoreID(), "memstore_1");
         EXPECT_EQ(*store->Access(), "read_only");
         EXPECT_TRUE(store->Instructions().field.IsNull());
         // Asking for a variant other than the chosen one gives an empty result and not a record
         // over the wrong data.
         EXPECT_FALSE(any.Get<BetaManagedAgentsFileResource>());
       }},
      {"repository resource update", kOpBetaSessionResourceServiceUpdate,
       "BetaSessionResourceUpdateResponseUnion",
       R"({"id":"sesrsc_2","type":"github_repository","url":"https://github.test/o/r",)"
       R"("checkout":{"type":"commit","sha":"abc123"}})",
       [](json::View v) {
         // The union is a temporary that ends with this statement, and the checkout is used after
         // it. The code therefore relies on AsAny's result not needing that union object any more.
         const auto checkout = BetaSessionResourceUpdateResponseUnion(v).Checkout()->AsAny();
         ASSERT_EQ(checkout.kind(),
                   BetaManagedAgentsGitHubRepositoryResourceCheckoutUnion::Kind::kCommit);
         EXPECT_EQ(*checkout.Get<BetaManagedAgentsCommitCheckout>()->Sha(), "abc123");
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
         // The size check guards front() below and also shows that one array element becomes one
         // event.
         ASSERT_EQ(sent.Data()->size(), 1u);
         const BetaManagedAgentsSendSessionEventsDataUnion event = sent.Data()->front();
         EXPECT_EQ(*event.Type(), "user.interrupt");
         EXPECT_EQ(*event.SessionThreadID(), "sthr_1");
         // The null processing time belongs to an event the session has accepted but gives no time
         // for yet, so a caller has to check this field before reading it.
         EXPECT_TRUE(event.ProcessedAt().field.IsNull());
       }},
      {"tunnel certificate archive", kOpBetaTunnelCertificateServiceArchive,
       "BetaTunnelCertificate",
       R"({"id":"tcert_1","expires_at":"2026-01-02T03:04:05Z","fingerprint":"ab:cd",)"
       R"("tunnel_id":"tnl_1","type":"tunnel_certificate"})",
       [](json::View v) {
         BetaTunnelCertificate cert(v);
         EXPECT_EQ(*cert.Fingerprint(), "ab:cd");
         // The expiry is a typed time while the fingerprint stays text, colon included.
         EXPECT_EQ(cert.ExpiresAt()->UnixSeconds(), kStamp);
       }},
      {"tunnel token", kOpBetaTunnelServiceRevealToken, "BetaTunnelToken",
       R"({"id":"tnl_1","tunnel_token":"tnl-t0ken","type":"tunnel_token"})",
       [](json::View v) { EXPECT_EQ(*BetaTunnelToken(v).TunnelToken(), "tnl-t0ken"); }, "tnl-t0ken",
       Printed<BetaTunnelToken>},
      {"vault delete", kOpBetaVaultServiceDelete, "BetaManagedAgentsDeletedVault",
       R"({"id":"vlt_1","type":"vault_deleted"})",
       [](json::View v) { EXPECT_EQ(*BetaManagedAgentsDeletedVault(v).ID(), "vlt_1"); }},
      // The credential, its auth union and the refresh settings keep their raw text (here the
      // undeclared "note" keys) out of print.
      {"credential get", kOpBetaVaultCredentialServiceGet, "BetaManagedAgentsCredential",
       R"({"id":"cred_1","auth":{"type":"mcp_oauth","mcp_server_url":"https://mcp.test/s",)"
       R"("expires_at":null,"refresh":{"client_id":"cli_1","token_endpoint":"https://idp.test/t0k",)"
       R"("token_endpoint_auth":{"type":"none"},"scope":null,"note":"r3fresh"},"note":"a0th"},)"
       R"("metadata":{"k":"v"},"type":"vault_credential","vault_id":"vlt_1"})",
       [](json::View v) {
         BetaManagedAgentsCredential credential(v);
         EXPECT_EQ(*credential.VaultID(), "vlt_1");
         EXPECT_EQ(credential.Metadata()->at("k"), "v");
         // The nested auth is kept as a value of its own because its printed form is checked
         // separately further down.
         const BetaManagedAgentsCredentialAuthUnion auth = *credential.Auth();
         ASSERT_EQ(auth.AsAny().kind(), BetaManagedAgentsCredentialAuthUnion::Kind::kMCPOAuth);
         // The direct accessor is used only after the kind was asserted, so the reads below are
         // known to be on the right variant.
         const BetaManagedAgentsMCPOAuthAuthResponse oauth = auth.AsMCPOAuth();
         EXPECT_EQ(*oauth.MCPServerURL(), "https://mcp.test/s");
         EXPECT_TRUE(oauth.ExpiresAt().field.IsNull());
         EXPECT_EQ(*oauth.Refresh()->TokenEndpoint(), "https://idp.test/t0k");
         EXPECT_EQ(*oauth.Refresh()->ClientID(), "cli_1");
         EXPECT_TRUE(oauth.Refresh()->Scope().field.IsNull());
         // The type "none" is a real variant here and is called kNoneValue, because kNone is the
         // kind of a union whose type matched nothing.
         EXPECT_EQ(
             oauth.Refresh()->TokenEndpointAuth()->AsAny().kind(),
             BetaManagedAgentsMCPOAuthRefreshResponseTokenEndpointAuthUnion::Kind::kNoneValue);
         // The row's last entries test only the credential as a whole, and only for "a0th". This
         // loop prints the three nested levels on their own, since a caller may log any of them
         // directly.
         for (const std::string& printed :
              {auth.DebugString(), oauth.DebugString(), oauth.Refresh()->DebugString()}) {
           // The marker has to be there, so a printed form that is simply empty does not pass.
           EXPECT_NE(printed.find("REDACTED"), std::string::npos) << printed;
           EXPECT_EQ(printed.find("a0th"), std::string::npos) << printed;
           // This text sits one level deeper, in the refresh settings. Printing the auth or the
           // OAuth record must therefore hide what is nested in it too.
           EXPECT_EQ(printed.find("r3fresh"), std::string::npos) << printed;
         }
       },
       "a0th", Printed<BetaManagedAgentsCredential>},
      // A secret handed to outbound requests: the reply names the variable and its hosts.
      {"credential env var", kOpBetaVaultCredentialServiceArchive, "BetaManagedAgentsCredential",
       R"({"id":"cred_2","auth":{"type":"environment_variable","secret_name":"API_KEY",)"
       R"("injection_location":{"body":false,"header":true},)"
       R"("networking":{"type":"limited","allowed_hosts":["api.test"]}},)"
       R"("type":"vault_credential","vault_id":"vlt_1"})",
       [](json::View v) {
         const auto auth = BetaManagedAgentsCredential(v).Auth()->AsEnvironmentVariable();
         // This is the name of the variable, "API_KEY", and not its value, so the row names no
         // text to be kept out of print.
         EXPECT_EQ(*auth.SecretName(), "API_KEY");
         // The two flags have opposite values in the body, so an accessor that read the wrong key
         // would fail one of these checks.
         EXPECT_FALSE(*auth.InjectionLocation()->Body());
         EXPECT_TRUE(*auth.InjectionLocation()->Header());
         auto networking = auth.Networking()->AsAny();
         ASSERT_EQ(networking.kind(),
                   BetaManagedAgentsEnvironmentVariableAuthResponseNetworkingUnion::Kind::kLimited);
         // The whole host list is compared at once, which checks its length, its order and its
         // text.
         EXPECT_EQ(*networking.Get<BetaManagedAgentsLimitedCredentialNetworkingResponse>()
                        ->AllowedHosts(),
                   std::vector<std::string>{"api.test"});
       }},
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
         // The 401 is data about the probe, not the status of this call, so it is read like any
         // other member and does not make the reply an error.
         EXPECT_EQ(*validation.MCPProbe()->HTTPResponse()->StatusCode(), 401);
         // A status unknown to the client comes through as text, so a new value on the service
         // side does not break decoding.
         EXPECT_EQ(*validation.Refresh()->Status(), "never_seen_before");
         // This nested response has a status code and nothing else; the absent members do not stop
         // the one that is there from being read.
         EXPECT_EQ(*validation.Refresh()->HTTPResponse()->StatusCode(), 200);
         EXPECT_EQ(validation.ValidatedAt()->UnixSeconds(), kStamp);
       }},
      {"bedrock memory store", kOpBetaBedrockMemoryStoreServiceGet,
       "BetaManagedAgentsBedrockMemoryStore",
       R"({"id":"memstore_1","created_by":{"type":"role_actor","arn":"arn:aws:iam::1:role/r",)"
       R"("role_id":"AROA1"},"resource_arn":"arn:aws:bedrock:::ms/1","type":"memory_store",)"
       R"("backend":{"type":"managed"}})",
       [](json::View v) {
         BetaManagedAgentsBedrockMemoryStore store(v);
         EXPECT_EQ(*store.ResourceARN(), "arn:aws:bedrock:::ms/1");
         EXPECT_EQ(store.Backend()->AsAny().kind(),
                   BetaManagedAgentsMemoryStoreBackendUnion::Kind::kManaged);
         // The caller identity is a union of its own, and "role_actor" selects the variant with
         // the role id.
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
         // The same kind of member can hold a person. Subject is then read through AsPersonActor,
         // without asking for the kind.
         EXPECT_EQ(*agent.CreatedBy()->AsPersonActor().Subject(), "u1");
         EXPECT_TRUE(agent.ExecutionIdentity().field.IsNull());
       }},
      // A Bedrock agent reaches gateways, mounts skills and coordinates pinned agents.
      {"bedrock agent parts", kOpBetaBedrockAgentServiceGet, "BetaManagedAgentsBedrockAgent",
       R"({"id":"agent_2","mcp_servers":[{"type":"aws_agentcore_gateway","name":"gw",)"
       R"("gateway_arn":"arn:aws:gw/1"}],"model":{"id":"model-y"},)"
       R"("multiagent":{"type":"coordinator","agents":[{"type":"agent","id":"agent_3","version":5}]},)"
       R"("skills":[{"type":"s3_mount","s3_uri":"s3://b/k","region":"eu-west-1","mount_path":"/s"}],)"
       R"("tools":[{"type":"memory_toolset_20261030","default_config":)"
       R"({"permission_policy":{"type":"auto"}}}],)"
       R"("execution_identity":{"type":"aws_role","role_arn":"arn:aws:iam::1:role/b"},"type":"agent"})",
       [](json::View v) {
         BetaManagedAgentsBedrockAgent agent(v);
         EXPECT_EQ(*agent.MCPServers()->front().AsAWSAgentcoreGateway().GatewayARN(),
                   "arn:aws:gw/1");
         EXPECT_EQ(*agent.Model()->ID(), "model-y");
         // The coordinator is asserted by kind first, because the roster below is taken from the
         // variant that Get returns.
         const auto coordinator = agent.Multiagent()->AsAny();
         ASSERT_EQ(coordinator.kind(), BetaManagedAgentsBedrockMultiagentUnion::Kind::kCoordinator);
         // Dereferencing into an auto variable copies the list, so it outlives the temporaries in
         // this expression.
         const auto roster =
             *coordinator.Get<BetaManagedAgentsBedrockMultiagentCoordinator>()->Agents();
         ASSERT_EQ(roster.size(), 1u);
         // The entry is pinned: it names version 5 of agent_3, and that number has to survive the
         // step through the entry union.
         EXPECT_EQ(*roster.front().AsAgent().Version(), 5);
         const auto skill = agent.Skills()->front().AsAny();
         ASSERT_EQ(skill.kind(), BetaManagedAgentsSandboxSkillUnion::Kind::kS3Mount);
         EXPECT_EQ(*skill.Get<BetaManagedAgentsS3MountSkill>()->S3URI(), "s3://b/k");
         EXPECT_EQ(*agent.Tools()->front().DefaultConfig()->PermissionPolicy()->Type(), "auto");
         EXPECT_EQ(*agent.ExecutionIdentity()->AsAWSRole().RoleARN(), "arn:aws:iam::1:role/b");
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
         // The sender is a union too, and its flat view gives the subject without choosing the
         // person variant.
         EXPECT_EQ(*event.SentBy()->Subject(), "u1");
       }},
  };
  // This call gets the whole array, so a new operation is covered by adding a row above and needs
  // no further test code.
  CheckReplyCases(cases);
}

using AgentRecordsWireTest = sdk::testing::FakeClientTest;

// The generated call hands out the typed reply, so a caller reads members and variants without
// decoding anything itself.
TEST_F(AgentRecordsWireTest, GeneratedCallReturnsTheTypedReply) {
  // The fake reply is queued before the request is made, with the status and content type a real
  // JSON answer would have.
  transport_.Add(sdk::testing::FakeReply(
      200, {{"Content-Type", "application/json"}},
      R"({"id":"sesrsc_1","file_id":"file_1","mount_path":"/mnt/f","type":"file"})"));
  sdk::BetaSessionResourceService resources{Client()};
  // The session id comes before the resource id. Both are strings, so swapping them would still
  // compile; the URL check at the end is what catches it.
  auto got = resources.Get(ctx_, "sesn_1", "sesrsc_1");
  // The result is tested before it is opened, and on failure the error's message goes into the
  // test output.
  ASSERT_TRUE(got) << got.error().message();
  // Two dereferences are needed: the first opens the result of the call, the second the typed
  // reply it holds.
  EXPECT_EQ(*(*got)->AsFile().FileID(), "file_1");
  EXPECT_EQ((*got)->AsAny().kind(), BetaSessionResourceGetResponseUnion::Kind::kFile);
  // Exactly one request must have gone out, and the assertion also makes the index 0 below valid.
  ASSERT_EQ(transport_.sent.size(), 1u);
  EXPECT_EQ(transport_.sent[0].url, "http://api.test/v1/sessions/sesn_1/resources/sesrsc_1");
}

}  // namespace
}  // namespace kiv::api
