// Environments, their work queue, tunnels and vault credentials through the SDK: the typed
// replies and unions over fixtures, the exact bodies of their parameters, secrets kept out of
// print, and what the typed calls put on the wire.
#include "kiv/api/environments.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <kiv/api/tunnels.h>
#include <kiv/api/vaults.h>
#include <kiv/json/param_encode.h>
#include <kiv/sdk/agents.h>
#include <kiv/sdk/owned.h>

#include "encode_params.h"
#include "fake_client.h"

namespace kiv::sdk {
namespace {

// ----- replies -----

TEST(EnvironmentDecodeTest, TheConfigUnionsChooseByType) {
  // The reply mixes the three states a field can have: null (archived_at), present but empty (pip)
  // and absent (apt, allow_package_managers). The checks below keep them apart.
  Owned<api::BetaEnvironment> env;
  ASSERT_TRUE(env.UnmarshalJSON(R"({"id":"env_1","type":"environment","scope":"account",
      "archived_at":null,"config":{"type":"cloud","packages":{"npm":["left-pad"],"pip":[]},
      "networking":{"type":"limited","allow_mcp_servers":true,"allowed_hosts":["a.example"]}}})"));
  EXPECT_EQ(env->Scope().value, "account");
  EXPECT_EQ(env->ArchivedAt().field.status(), json::FieldStatus::kNull);
  auto config = env->Config().value;
  // AsAny picks the variant from the "type" key, and Get gives a value when the variant asked for
  // is the one held. It must be tested before it is dereferenced.
  auto cloud = config.AsAny().Get<api::BetaCloudConfig>();
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->Packages().value.Npm().value, std::vector<std::string>{"left-pad"});
  // An empty array still counts as present, unlike apt below, which the reply leaves out.
  EXPECT_TRUE(cloud->Packages().value.Pip().field.Valid());
  EXPECT_EQ(cloud->Packages().value.Apt().field.status(), json::FieldStatus::kMissing);
  auto limited = cloud->Networking().value.AsAny().Get<api::BetaLimitedNetwork>();
  ASSERT_TRUE(limited);
  EXPECT_TRUE(limited->AllowMCPServers().value);
  EXPECT_EQ(limited->AllowPackageManagers().field.status(), json::FieldStatus::kMissing);
  EXPECT_EQ(limited->AllowedHosts().value, std::vector<std::string>{"a.example"});

  using K = api::BetaEnvironmentConfigUnion::Kind;
  // The kind comes from the "type" string alone. The on_prem case has a networking object like a
  // cloud config's and still gives kNone, as does an object with no type.
  struct Case {
    std::string json;
    K kind;
  } cases[] = {
      {R"({"type":"self_hosted"})", K::kSelfHosted},
      {R"({"type":"cloud"})", K::kCloud},
      {R"({"type":"Cloud"})", K::kNone},  // case counts
      {R"({"type":"on_prem","networking":{"type":"unrestricted"}})", K::kNone},
      {R"({})", K::kNone},
  };
  for (const auto& c : cases) {
    Owned<api::BetaEnvironmentConfigUnion> u;
    // Decoding succeeds for unknown and missing types too, so a kind this code does not know does
    // not make the whole reply unreadable.
    ASSERT_TRUE(u.UnmarshalJSON(c.json)) << c.json;
    EXPECT_EQ(u->AsAny().kind(), c.kind) << c.json;
  }
  // An unknown kind keeps its keys; the cloud accessor still reads what it shares.
  Owned<api::BetaEnvironmentConfigUnion> unknown;
  ASSERT_TRUE(unknown.UnmarshalJSON(R"({"type":"on_prem","networking":{"type":"unrestricted"}})"));
  EXPECT_NE(unknown->RawJSON().find("on_prem"), std::string_view::npos);
  // AsCloud does not check the type: it reads the same JSON as a cloud config, which is why
  // networking can be reached though AsAny finds no kind.
  EXPECT_EQ(unknown->AsCloud().Networking().value.AsAny().kind(),
            api::BetaCloudConfigNetworkingUnion::Kind::kUnrestricted);
}

// An unrestricted policy goes back in a next request exactly as it was received.
TEST(EnvironmentDecodeTest, AnUnrestrictedNetworkGoesBackAsReceived) {
  // The "audit" key has no accessor used here, yet it must survive the trip from reply to
  // parameter. Rebuilding the object from its known fields would drop it.
  Owned<api::BetaUnrestrictedNetwork> network;
  ASSERT_TRUE(network.UnmarshalJSON(R"({"type":"unrestricted","audit":{"level":2}})"));
  auto sent = json::Marshal(network->ToParam());
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(*sent, R"({"type":"unrestricted","audit":{"level":2}})");
}

// The secret has two readers with opposite needs: the accessor must return it unchanged, while the
// debug text must replace it with a marker.
TEST(EnvironmentDecodeTest, WorkItemsNameTheirSessionAndHideTheirSecret) {
  Owned<api::BetaSelfHostedWork> work;
  ASSERT_TRUE(work.UnmarshalJSON(R"({"id":"work_1","type":"work","environment_id":"env_1",
      "data":{"type":"session","id":"sesn_1"},"secret":"c2PcofB6RUVzr9Nn","state":"stopping",
      "stopped_at":null})"));
  EXPECT_EQ(work->Data().value.ID().value, "sesn_1");
  EXPECT_EQ(work->Data().value.Type().value, "session");
  EXPECT_EQ(work->State().value, "stopping");
  EXPECT_EQ(work->StoppedAt().field.status(), json::FieldStatus::kNull);
  EXPECT_EQ(work->Secret().value, "c2PcofB6RUVzr9Nn");  // the caller still reads it
  const std::string printed = work->DebugString();
  EXPECT_EQ(printed.find("c2PcofB6RUVzr9Nn"), std::string::npos) << printed;
  // Looking for the marker as well shows that the field was printed in redacted form, not that the
  // printout was empty.
  EXPECT_NE(printed.find("REDACTED"), std::string::npos) << printed;

  Owned<api::BetaSelfHostedWorkHeartbeatResponse> beat;
  ASSERT_TRUE(beat.UnmarshalJSON(
      R"({"type":"work_heartbeat","last_heartbeat":"h2","lease_extended":false,"state":"stopped",
      "ttl_seconds":30})"));
  EXPECT_FALSE(beat->LeaseExtended().value);
  // A lease_extended of false is an answer from the service, so the test also checks that the key
  // was really there and valid.
  EXPECT_TRUE(beat->LeaseExtended().field.Valid());
  EXPECT_EQ(beat->State().value, "stopped");
}

TEST(VaultDecodeTest, CredentialAuthChoosesByTypeAndHidesTheServer) {
  Owned<api::BetaManagedAgentsCredential> cred;
  // The two URLs share the suffix internal.example, so one search below covers both the MCP server
  // and the token endpoint.
  ASSERT_TRUE(cred.UnmarshalJSON(R"({"id":"cred_1","vault_id":"v","auth":{"type":"mcp_oauth",
      "mcp_server_url":"https://mcp.internal.example","expires_at":null,
      "refresh":{"client_id":"cid","token_endpoint":"https://idp.internal.example/token",
      "token_endpoint_auth":{"type":"client_secret_post"},"scope":null}}})"));
  auto auth = cred->Auth().value;
  auto oauth = auth.AsAny().Get<api::BetaManagedAgentsMCPOAuthAuthResponse>();
  ASSERT_TRUE(oauth);
  EXPECT_EQ(oauth->ExpiresAt().field.status(), json::FieldStatus::kNull);
  // refresh is an object inside the chosen variant and holds a union of its own, whose kind is
  // again picked by its "type" key.
  auto refresh = oauth->Refresh().value;
  EXPECT_EQ(refresh.ClientID().value, "cid");
  EXPECT_EQ(refresh.Scope().field.status(), json::FieldStatus::kNull);
  EXPECT_EQ(
      refresh.TokenEndpointAuth().value.AsAny().kind(),
      api::BetaManagedAgentsMCPOAuthRefreshResponseTokenEndpointAuthUnion::Kind::kClientSecretPost);
  // Printing can start at any level, so the union, the variant and the nested refresh object are
  // each checked. Redaction done just in the outermost printer would leak the URL through the
  // inner two.
  for (const std::string& printed :
       {auth.DebugString(), oauth->DebugString(), refresh.DebugString()}) {
    EXPECT_EQ(printed.find("internal.example"), std::string::npos) << printed;
    EXPECT_NE(printed.find("REDACTED"), std::string::npos) << printed;
  }

  // The auth union is decoded here on its own, without a credential around it, which the same type
  // allows.
  Owned<api::BetaManagedAgentsCredentialAuthUnion> env;
  ASSERT_TRUE(env.UnmarshalJSON(R"({"type":"environment_variable","secret_name":"API_KEY",
      "injection_location":{"body":false,"header":true},
      "networking":{"type":"limited","allowed_hosts":["api.example"]}})"));
  auto var = env->AsAny().Get<api::BetaManagedAgentsEnvironmentVariableAuthResponse>();
  ASSERT_TRUE(var);
  EXPECT_TRUE(var->InjectionLocation().value.Header().value);
  // The networking of a credential is a union with its own response types, separate from the
  // environment's network types, though the JSON looks alike.
  auto hosts = var->Networking()
                   .value.AsAny()
                   .Get<api::BetaManagedAgentsLimitedCredentialNetworkingResponse>();
  ASSERT_TRUE(hosts);
  EXPECT_EQ(hosts->AllowedHosts().value, std::vector<std::string>{"api.example"});

  Owned<api::BetaManagedAgentsCredentialAuthUnion> unknown;
  ASSERT_TRUE(unknown.UnmarshalJSON(R"({"type":"kerberos","realm":"R"})"));
  // With an unknown type AsAny holds nothing and tests false, while the raw JSON still has all the
  // keys for a caller that knows them.
  EXPECT_FALSE(unknown->AsAny());
  EXPECT_NE(unknown->RawJSON().find("realm"), std::string_view::npos);

  Owned<api::BetaManagedAgentsCredentialValidation> check;
  // A failed refresh is reported as data inside a reply that decodes normally. The 401 is the
  // status of the recorded HTTP response, not of this call.
  ASSERT_TRUE(check.UnmarshalJSON(R"({"status":"refresh_failed","refresh":{"status":"failed",
      "http_response":{"status_code":401,"body":"no","body_truncated":false,"content_type":"text/plain"}}})"));
  EXPECT_EQ(check->Status().value, "refresh_failed");
  EXPECT_EQ(check->Refresh().value.Status().value, "failed");
  EXPECT_EQ(check->Refresh().value.HTTPResponse().value.StatusCode().value, 401);
  // The reply has no probe result, and that must read as missing rather than null.
  EXPECT_EQ(check->MCPProbe().field.status(), json::FieldStatus::kMissing);
}

// ----- parameters -----

TEST(EnvironmentParamsEncodeTest, BodiesAreTheExactBytes) {
  // Workspace and beta are set but must stay out of the body, since they travel as headers. The
  // name is written even when empty, because it is not an optional field.
  api::BetaEnvironmentNewParams empty;
  empty.quorvelid_workspace_id = std::string("ws");
  empty.quorvelid_beta = std::vector<std::string>{"b"};
  EXPECT_EQ(Encode(empty), R"({"name":""})");

  api::BetaEnvironmentNewParams self_hosted;
  self_hosted.name = "runner";
  // Setting a member of the union chooses the variant. The caller does not write the "type" key;
  // the variant adds it.
  self_hosted.config.of_self_hosted = api::BetaSelfHostedConfigParams{};
  self_hosted.scope = std::string("organization");
  // Inserted as z then a, written as a then z: std::map iterates in key order, which keeps the
  // body's bytes the same whatever order the caller used.
  self_hosted.metadata = std::map<std::string, std::string>{{"z", "1"}, {"a", "2"}};
  EXPECT_EQ(
      Encode(self_hosted),
      R"({"name":"runner","config":{"type":"self_hosted"},"scope":"organization","metadata":{"a":"2","z":"1"}})");

  // An untouched networking union and an untouched packages object are left out altogether, not
  // written as null or {}.
  api::BetaCloudConfigParams cloud;
  EXPECT_EQ(Encode(cloud), R"({"type":"cloud"})");
  // An empty variant still counts as chosen, so the network appears with just its type.
  cloud.networking.of_limited = api::BetaLimitedNetworkParams{};
  EXPECT_EQ(Encode(cloud), R"({"networking":{"type":"limited"},"type":"cloud"})");
  // Being set decides whether an optional field is written, not its value: false and the empty
  // list both appear, while the untouched fields stay out.
  cloud.networking.of_limited->allow_package_managers = false;
  cloud.networking.of_limited->allowed_hosts = std::vector<std::string>{};
  cloud.packages.npm = std::vector<std::string>{"left-pad"};
  EXPECT_EQ(
      Encode(cloud),
      R"({"networking":{"allow_package_managers":false,"allowed_hosts":[],"type":"limited"},"packages":{"npm":["left-pad"]},"type":"cloud"})");

  // The credential and the environment forms of an unrestricted network are one body.
  EXPECT_EQ(Encode(api::BetaUnrestrictedNetworkParam{}), R"({"type":"unrestricted"})");
  EXPECT_EQ(Encode(api::BetaManagedAgentsUnrestrictedCredentialNetworkingParams{}),
            R"({"type":"unrestricted"})");

  api::BetaEnvironmentUpdateParams update;
  // An explicit null is a third state besides unset and a value. In an update it is written as
  // null, whereas the untouched fields do not appear at all.
  update.description = json::Opt<std::string>::Null();
  EXPECT_EQ(Encode(update), R"({"description":null})");
  api::BetaEnvironmentUpdateParams both;
  both.config.of_cloud = api::BetaCloudConfigParams{};
  // Both variants are set, so there is no single body to write. AppendJSON fails, and Encode
  // returns the reason as text, which is what gets searched.
  both.config.of_self_hosted = api::BetaSelfHostedConfigParams{};
  EXPECT_NE(Encode(both).find("expected union to have only one present variant, got 2"),
            std::string::npos);

  api::BetaEnvironmentWorkStopParams stop;
  EXPECT_EQ(Encode(stop), "{}");
  // Sending force as false differs from not sending it, so the body changes from {} to one with
  // the key.
  stop.force = false;
  EXPECT_EQ(Encode(stop), R"({"force":false})");
  api::BetaEnvironmentWorkUpdateParams meta;
  EXPECT_EQ(Encode(meta), "{}");
  // An empty map that was set is written as {}, while an unset one leaves no key.
  meta.metadata = std::map<std::string, std::string>{};
  EXPECT_EQ(Encode(meta), R"({"metadata":{}})");
}

TEST(EnvironmentParamsDecodeTest, ConfigUnionsReadBackByType) {
  api::BetaEnvironmentNewParams params;
  // This is the reverse of encoding: the "type" key decides which optional member is filled, at
  // both levels, and the sibling member must stay empty. Two filled members would make the next
  // encoding fail.
  ASSERT_TRUE(params.UnmarshalJSON(
      R"({"name":"n","config":{"type":"cloud","networking":{"type":"limited","allowed_hosts":["h"]}}})"));
  ASSERT_TRUE(params.config.of_cloud);
  EXPECT_FALSE(params.config.of_self_hosted);
  const auto& net = params.config.of_cloud->networking;
  ASSERT_TRUE(net.of_limited);
  EXPECT_FALSE(net.of_unrestricted);
  EXPECT_EQ(net.of_limited->allowed_hosts, std::vector<std::string>{"h"});

  api::BetaCloudConfigParamsNetworkingUnion open;
  // The union also decodes on its own, outside a config, by the same rule.
  ASSERT_TRUE(open.UnmarshalJSON(R"({"type":"unrestricted"})"));
  EXPECT_TRUE(open.of_unrestricted);
  EXPECT_FALSE(open.of_limited);
}

TEST(TunnelParamsEncodeTest, BodiesAreTheExactBytes) {
  api::BetaTunnelNewParams tunnel;
  // As with environments, these two are set to show that they do not leak into the body, which
  // stays {}.
  tunnel.quorvelid_workspace_id = std::string("ws");
  tunnel.quorvelid_beta = std::vector<std::string>{"b"};
  EXPECT_EQ(Encode(tunnel), "{}");
  tunnel.display_name = std::string("office");
  EXPECT_EQ(Encode(tunnel), R"({"display_name":"office"})");
  api::BetaTunnelRotateTokenParams rotate;
  EXPECT_EQ(Encode(rotate), "{}");
  rotate.reason = json::Opt<std::string>::Null();
  EXPECT_EQ(Encode(rotate), R"({"reason":null})");
  // The certificate is a required field, so it is written even when empty, unlike display_name and
  // reason above.
  EXPECT_EQ(Encode(api::BetaTunnelCertificateNewParams{}), R"({"ca_certificate_pem":""})");
}

TEST(VaultParamsEncodeTest, CreatesWriteTheirSecretsUpdatesOnlyWhatIsSet) {
  api::BetaVaultCredentialNewParams create;
  EXPECT_EQ(Encode(create), "{}");  // auth is the service's to require
  api::BetaManagedAgentsMCPOAuthCreateParams oauth;
  // 1767323045 seconds after the Unix epoch is 2026-01-02T03:04:05Z, and the body must carry it in
  // that text form rather than as a number.
  oauth.expires_at = base::Time::FromUnix(1767323045);
  api::BetaManagedAgentsMCPOAuthRefreshParams refresh;
  refresh.client_id = "cid";
  // The "none" method is itself a variant and must be set to be written. It gives {"type":"none"},
  // which is not the same as leaving the union unset.
  refresh.token_endpoint_auth.of_none = api::BetaManagedAgentsTokenEndpointAuthNoneParam{};
  // The nested records are copied by these assignments, so they must be filled first; a later
  // change to refresh or oauth would not reach create.
  oauth.refresh = refresh;
  create.auth.of_mcpoauth = oauth;
  create.metadata = std::map<std::string, std::string>{};
  EXPECT_EQ(
      Encode(create),
      R"({"auth":{"access_token":"","mcp_server_url":"","expires_at":"2026-01-02T03:04:05Z","refresh":{"client_id":"cid","refresh_token":"","token_endpoint":"","token_endpoint_auth":{"type":"none"}},"type":"mcp_oauth"},"metadata":{}})");

  api::BetaManagedAgentsEnvironmentVariableCreateParams var;
  var.secret_name = "API_KEY";
  // The empty secret_value is written because a create requires it. The networking and
  // injection_location parts are still untouched and so stay out.
  EXPECT_EQ(Encode(var),
            R"({"secret_name":"API_KEY","secret_value":"","type":"environment_variable"})");
  var.networking.of_limited = api::BetaManagedAgentsLimitedCredentialNetworkingParams{};
  // Setting one of the location's flags is enough to write the object, and the body flag, still
  // unset, does not appear beside it.
  var.injection_location.header = true;
  EXPECT_EQ(
      Encode(var),
      R"({"networking":{"type":"limited"},"secret_name":"API_KEY","secret_value":"","injection_location":{"header":true},"type":"environment_variable"})");

  // An update writes just what it changes, so a renamed credential sends no auth at all.
  api::BetaVaultCredentialUpdateParams update;
  update.display_name = std::string("renamed");
  EXPECT_EQ(Encode(update), R"({"display_name":"renamed"})");
  api::BetaManagedAgentsEnvironmentVariableUpdateParams hosts;
  hosts.networking.of_unrestricted = api::BetaManagedAgentsUnrestrictedCredentialNetworkingParams{};
  // The environment variable update has neither secret_name nor secret_value set, so neither is
  // written and the body cannot blank a stored secret by accident.
  update.auth.of_environment_variable = hosts;
  EXPECT_EQ(
      Encode(update),
      R"({"display_name":"renamed","auth":{"networking":{"type":"unrestricted"},"type":"environment_variable"}})");
  // The environment variable variant from above is still set, so the union now holds two.
  // Switching variants means resetting the old one first.
  update.auth.of_static_bearer = api::BetaManagedAgentsStaticBearerUpdateParams{};
  const std::string two = Encode(update);
  // The error names the union type as well as the count, which tells the caller which of several
  // unions in the request is wrong.
  EXPECT_NE(two.find("quorvelid.BetaVaultCredentialUpdateParamsAuthUnion"), std::string::npos)
      << two;
  EXPECT_NE(two.find("got 2"), std::string::npos) << two;

  // Changes the authentication method without a client_secret: the update form leaves the secret
  // out, where the create form would write it as "".
  api::BetaManagedAgentsMCPOAuthRefreshUpdateParams basic;
  basic.token_endpoint_auth.of_client_secret_basic =
      api::BetaManagedAgentsTokenEndpointAuthBasicUpdateParam{};
  EXPECT_EQ(Encode(basic), R"({"token_endpoint_auth":{"type":"client_secret_basic"}})");

  api::BetaVaultNewParams vault;
  EXPECT_EQ(Encode(vault), R"({"display_name":""})");

  // A create writes its secrets even when empty; an update only what was set.
  const std::pair<std::string, std::string> secrets[] = {
      {Encode(api::BetaManagedAgentsStaticBearerCreateParams{}),
       R"({"token":"","mcp_server_url":"","type":"static_bearer"})"},
      {Encode(api::BetaManagedAgentsTokenEndpointAuthBasicParam{}),
       R"({"client_secret":"","type":"client_secret_basic"})"},
      {Encode(api::BetaManagedAgentsTokenEndpointAuthPostParam{}),
       R"({"client_secret":"","type":"client_secret_post"})"},
      {Encode(api::BetaManagedAgentsStaticBearerUpdateParams{}), R"({"type":"static_bearer"})"},
      {Encode(api::BetaManagedAgentsTokenEndpointAuthPostUpdateParam{}),
       R"({"type":"client_secret_post"})"},
      {Encode(api::BetaManagedAgentsMCPOAuthRefreshUpdateParams{}), "{}"},
      {Encode(api::BetaManagedAgentsMCPOAuthUpdateParams{}), R"({"type":"mcp_oauth"})"},
  };
  for (const auto& [got, want] : secrets) EXPECT_EQ(got, want);
}

TEST(VaultParamsEncodeTest, SecretsNeverPrint) {
  // The values are made-up strings that are easy to search for, and each is distinct, so a failure
  // shows which field was printed.
  api::BetaManagedAgentsStaticBearerCreateParams bearer;
  bearer.token = "tok-123";
  bearer.mcp_server_url = "https://mcp.internal.example";
  api::BetaManagedAgentsMCPOAuthRefreshParams refresh;
  refresh.client_id = "visible-client";
  refresh.refresh_token = "rt-456";
  refresh.token_endpoint = "https://idp.internal.example";
  api::BetaManagedAgentsTokenEndpointAuthPostParam post;
  post.client_secret = "cs-789";
  api::BetaManagedAgentsEnvironmentVariableUpdateParams var;
  var.secret_value = std::string("sv-000");
  api::BetaManagedAgentsMCPOAuthUpdateParams oauth;
  oauth.access_token = std::string("at-111");
  // One printout and the substrings that must not be in it. The printouts are taken when the table
  // is built, so changes to the records after that would not be seen.
  struct Case {
    std::string printed;
    std::vector<std::string> hidden;
  } cases[] = {
      {bearer.DebugString(), {"tok-123", "internal.example"}},
      {refresh.DebugString(), {"rt-456", "internal.example"}},
      {post.DebugString(), {"cs-789"}},
      {var.DebugString(), {"sv-000"}},
      {oauth.DebugString(), {"at-111"}},
  };
  for (const auto& c : cases) {
    // Without this check a printer that left the field out, or printed nothing, would pass the
    // search for hidden values below.
    EXPECT_NE(c.printed.find("REDACTED"), std::string::npos) << c.printed;
    for (const auto& h : c.hidden) EXPECT_EQ(c.printed.find(h), std::string::npos) << c.printed;
  }
  // Redaction is per field: the client ID is not a secret and must remain readable for debugging.
  EXPECT_NE(refresh.DebugString().find("visible-client"), std::string::npos);
  EXPECT_NE(Encode(bearer).find("tok-123"), std::string::npos);  // the body carries it
}

// ----- calls -----

using EnvironmentCallsTest = testing::FakeClientTest;

TEST_F(EnvironmentCallsTest, TypedParametersReachTheirPlaces) {
  // The fallback answers each call in this test with an empty object. transport_.sent grows by one
  // per request, so the indexes below depend on the order of the calls.
  transport_.fallback = testing::FakeReply(200, {{"Content-Type", "application/json"}}, "{}");
  BetaEnvironmentService envs = NewBetaEnvironmentService(Client());
  api::BetaEnvironmentListParams list;
  // A false that was set goes into the query, as it would into a body. The workspace goes to a
  // header and must not appear in the URL.
  list.include_archived = false;
  list.quorvelid_workspace_id = std::string("ws_1");
  ASSERT_TRUE(envs.List(base::Context::Background(), list));
  ASSERT_EQ(transport_.sent.size(), 1u);
  EXPECT_EQ(transport_.sent[0].url, "http://api.test/v1/environments?include_archived=false");
  EXPECT_EQ(transport_.sent[0].headers.Get("quorvelid-workspace-id"), "ws_1");

  api::BetaEnvironmentWorkHeartbeatParams beat;
  ASSERT_TRUE(envs.work.Heartbeat(base::Context::Background(), "env_1", "w1", beat));
  EXPECT_EQ(transport_.sent[1].method, "POST");
  EXPECT_EQ(transport_.sent[1].url, "http://api.test/v1/environments/env_1/work/w1/heartbeat");
  // A heartbeat is a POST with no body at all, which the transport records separately from a body
  // that is an empty string.
  EXPECT_FALSE(transport_.sent[1].has_body);
  EXPECT_EQ(transport_.sent[1].body, "");

  api::BetaEnvironmentWorkStopParams stop;
  stop.force = true;
  ASSERT_TRUE(envs.work.Stop(base::Context::Background(), "env_1", "w1", stop));
  EXPECT_EQ(transport_.sent[2].body, R"({"force":true})");

  // Tunnels carry their own tag and never the managed-agents one.
  BetaTunnelService tunnels = NewBetaTunnelService(Client());
  ASSERT_TRUE(tunnels.New(base::Context::Background(), api::BetaTunnelNewParams{}));
  // A create with nothing set still sends {}, in contrast to the heartbeat above, which sends no
  // body.
  EXPECT_EQ(transport_.sent[3].body, "{}");
  // Values returns all values of the header, so comparing the whole list also proves that no
  // second tag was added.
  EXPECT_EQ(transport_.sent[3].headers.Values("quorvelid-beta"),
            (std::vector<std::string_view>{"mcp-tunnels-2026-06-22"}));
  api::BetaTunnelCertificateListParams certs;
  certs.limit = 5;
  // An empty tunnel ID is refused before anything is sent. The count stays at four: the list, the
  // heartbeat, the stop and the tunnel create.
  EXPECT_FALSE(tunnels.certificates.List(base::Context::Background(), "", certs));
  EXPECT_EQ(transport_.sent.size(), 4u);
}

TEST_F(EnvironmentCallsTest, ANullPollIsNoWorkAndNoError) {
  // The reply body is the JSON literal null, which is valid JSON and so passes decoding.
  transport_.fallback = testing::FakeReply(200, {{"Content-Type", "application/json"}}, "null");
  BetaEnvironmentWorkService work{Client()};
  auto polled = work.Poll(base::Context::Background(), "env_1");
  ASSERT_TRUE(polled) << polled.error().message();
  EXPECT_EQ(polled->RawJSON(), "null");
  // The call succeeds, so a worker has to look at the record itself: with no valid ID there is no
  // work to take.
  EXPECT_FALSE((*polled)->ID().field.Valid());
}

// Only a JSON null says that no work is there: a reply that holds no record is the call's
// error, so that a worker backs off rather than taking it for an empty queue.
TEST_F(EnvironmentCallsTest, APollReplyThatHoldsNoRecordIsAnError) {
  // Each row is a successful HTTP status with an unusable reply, and the part of the message that
  // must be reported for it.
  struct Case {
    const char* what;
    testing::FakeReply::HeaderList headers;
    const char* body;
    const char* error;
  } cases[] = {
      {"empty body", {{"Content-Type", "application/json"}}, "", "error parsing response json"},
      {"malformed",
       {{"Content-Type", "application/json"}},
       R"({"id":)",
       "error parsing response json"},
      {"another content type",
       {{"Content-Type", "text/html"}},
       "<html>",
       "expected destination type"},
      {"no content type", {}, "", "expected destination type"},
  };
  for (const auto& c : cases) {
    // The reply is replaced on each pass, before the poll that reads it.
    transport_.fallback = testing::FakeReply(200, c.headers, c.body);
    BetaEnvironmentWorkService work{Client()};
    auto polled = work.Poll(base::Context::Background(), "env_1");
    // This stops the test on an unexpected success, since error() is read from the result right
    // after.
    ASSERT_FALSE(polled) << c.what;
    EXPECT_NE(polled.error().message().find(c.error), std::string::npos)
        << c.what << ": " << polled.error().message();
  }
}

}  // namespace
}  // namespace kiv::sdk
