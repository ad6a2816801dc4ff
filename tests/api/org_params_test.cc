// The nested members of the organization request bodies: a union writes its one set variant with
// its discriminator, refuses two, is left out when empty, and reads itself back by "type"; an
// explicit null travels as null; the beta twins encode like their standard forms.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <kiv/api/organization_params.h>
#include <kiv/json/opt.h>
#include <kiv/json/param_encode.h>

namespace kiv::api {
namespace {

// Turns a failure into text with an "error: " prefix, so one table of strings can hold both the
// expected JSON and the expected refusals.
std::string Encode(const auto& v) {
  auto r = json::Marshal(v);
  return r ? *r : "error: " + r.error().message();
}

// Builds the records first and encodes them while the table is filled. The comparison is on exact
// text, so member order, spacing and the place of "type" all count.
TEST(OrgNestedParamsTest, EncodesExactJSON) {
  OrganizationComplianceSettingUpdateParams disabled;
  // Emplacing the variant is enough to select it. Its "type" is never assigned here, yet the
  // output is {"type":"disabled"}.
  disabled.state.of_disabled.emplace();

  // Nothing stops two variants from being set on the record; the conflict surfaces only when the
  // record is encoded. The table compares the full error text with its wrapping prefixes, so a
  // change to the wrapping breaks that row too.
  OrganizationComplianceSettingUpdateParams both;
  both.state.of_enabled.emplace();
  both.state.of_disabled.emplace();

  OrganizationFederationIssuerNewParams inline_issuer;
  inline_issuer.issuer_url = "https://idp.example";
  inline_issuer.name = "idp";
  inline_issuer.jwks.of_inline.emplace();  // keys never set: only the type goes out

  OrganizationFederationIssuerUpdateParams empty_keys;
  empty_keys.jwks.of_inline.emplace();
  empty_keys.jwks.of_inline->keys.emplace();  // a set list is written, even when empty

  OrganizationFederationRuleUpdateParams null_description;
  // An optional member has three states: never set leaves the key out, Null writes
  // "description":null, and a value writes the value. On an update the first two differ, since
  // only the explicit null reaches the service.
  null_description.description = json::Opt<std::string>::Null();

  OrganizationFederationRuleNewParams rule;
  rule.issuer_id = "fdis_1";
  rule.name = "ci";
  rule.oauth_scope = "org:read";
  rule.match.claims = std::map<std::string, std::string>{{"repo", "kiv"}};
  // Only the account id is assigned; the encoder adds the target's "type":"service_account" after
  // it.
  rule.target.service_account_id = "sa_1";

  // Members go out in the record's own order, not by name: the optional text members of a
  // rule come before its switch and its lifetime.
  OrganizationFederationRuleNewParams rule_in_order = rule;
  // Assigned in the reverse of the order in which they are written, to show that assignment order
  // has no effect. Sorting by name would fail as well: it would put applies_to_all_workspaces at
  // the very front, whereas the record writes it next to last.
  rule_in_order.token_lifetime_seconds = 600;
  rule_in_order.applies_to_all_workspaces = true;
  rule_in_order.workspace_id = "wrkspc_1";
  rule_in_order.description = "d";

  OrganizationWorkspaceUpdateParams unrestricted;
  // This union has no "type" member. Its variants differ by JSON shape: here the bare string
  // "unrestricted", and for the list below the bare array ["us"].
  unrestricted.data_residency.allowed_inference_geos.of_unrestricted =
      constant::Unrestricted("unrestricted");

  OrganizationWorkspaceNewParams geos;
  geos.name = "w";
  geos.data_residency.allowed_inference_geos.of_geos = std::vector<std::string>{"us"};
  geos.data_residency.workspace_geo = "us";

  BetaOrganizationExternalKeyNewParams azure;
  // The beta record selects its provider the same way as the standard unions: emplace the variant,
  // fill its members, and let "type":"azure" follow them in the output.
  azure.provider_config.of_azure.emplace();
  azure.provider_config.of_azure->key_name = "k";
  azure.provider_config.of_azure->tenant_id = "t";
  azure.provider_config.of_azure->vault_uri = "https://v.example";

  BetaOrganizationTelemetryDestinationUpdateParams null_traces;
  // Nulling the record's own metadata replaces the whole object with null. A traces record left
  // untouched would be dropped from the body, as the empty state is in the "state empty" row.
  null_traces.traces.meta.SetNull();  // every traces setting back to its default
  null_traces.workspaces.of_include.emplace();
  null_traces.workspaces.of_include->workspace_ids = std::vector<std::string>{"wrkspc_1"};

  BetaOrganizationWorkspaceNewParams privacy;
  privacy.name = "w";
  // Here the type is an ordinary value that the caller has to assign. The storage setting beside
  // it is a union, whose "type":"external" comes from the chosen variant.
  privacy.inference_data_privacy.human_review.type = "disabled";
  privacy.inference_data_privacy.transcripts_storage.of_external.emplace();
  privacy.inference_data_privacy.transcripts_storage.of_external->external_storage_id = "exst_1";

  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"state variant", Encode(disabled), R"({"state":{"type":"disabled"}})"},
      {"state empty", Encode(OrganizationComplianceSettingUpdateParams{}), "{}"},
      {"state two variants", Encode(both),
       "error: json: error calling MarshalJSON for type "
       "quorvelid.ComplianceSettingsStateParamUnion: "
       "json: error calling MarshalJSON for type quorvelid.ComplianceSettingsStateParamUnion: "
       "expected union to have only one present variant, got 2"},
      {"jwks keys never set", Encode(inline_issuer),
       R"({"issuer_url":"https://idp.example","name":"idp","jwks":{"type":"inline"}})"},
      {"jwks keys set empty", Encode(empty_keys), R"({"jwks":{"keys":[],"type":"inline"}})"},
      {"explicit null", Encode(null_description), R"({"description":null})"},
      {"rule match and target", Encode(rule),
       R"({"issuer_id":"fdis_1","match":{"claims":{"repo":"kiv"}},"name":"ci",)"
       R"("oauth_scope":"org:read","target":{"service_account_id":"sa_1",)"
       R"("type":"service_account"}})"},
      {"rule members in order", Encode(rule_in_order),
       R"({"issuer_id":"fdis_1","match":{"claims":{"repo":"kiv"}},"name":"ci",)"
       R"("oauth_scope":"org:read","target":{"service_account_id":"sa_1",)"
       R"("type":"service_account"},"description":"d","workspace_id":"wrkspc_1",)"
       R"("applies_to_all_workspaces":true,"token_lifetime_seconds":600})"},
      {"geos unrestricted", Encode(unrestricted),
       R"({"data_residency":{"allowed_inference_geos":"unrestricted"}})"},
      {"geos list", Encode(geos),
       R"({"name":"w","data_residency":{"allowed_inference_geos":["us"],"workspace_geo":"us"}})"},
      {"beta twin key", Encode(azure),
       R"({"provider_config":{"key_name":"k","tenant_id":"t","vault_uri":"https://v.example",)"
       R"("type":"azure"}})"},
      {"null record", Encode(null_traces),
       R"({"traces":null,"workspaces":{"workspace_ids":["wrkspc_1"],"type":"include"}})"},
      {"storage member", Encode(privacy),
       R"({"name":"w","inference_data_privacy":{"human_review":{"type":"disabled"},)"
       R"("transcripts_storage":{"external_storage_id":"exst_1","type":"external"}}})"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every differing row, each
  // under its label.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Roles and a workspace's rate limits: a role that the service requires is left out while empty
// (the service refuses the request, not the client); a rate limit's null value clears the
// workspace's override.
TEST(OrgParamsTest, RolesAndRateLimitsEncodeExactJSON) {
  // The role is left unset on purpose, and the body is then {"user_id":"user_1"} with no empty
  // role in it.
  OrganizationWorkspaceMemberAddParams member;
  member.user_id = "user_1";
  OrganizationInviteNewParams invite;
  invite.email = "a@example.com";
  invite.role = "developer";
  // The opposite case: the role is set and user_id is not. The identifier is still written, as
  // "user_id":"", so empty text is not dropped in general; it depends on the member.
  BetaOrganizationWorkspaceMemberAddParams beta_member;
  beta_member.workspace_role = "workspace_user";

  OrganizationWorkspaceRateLimitUpdateParams limits;
  WorkspaceRateLimitUpdateValueParam clear;
  clear.type = "tokens_per_minute";
  // A null value has to be typed as an optional integer, and it goes out as "value":null. An entry
  // whose value was merely left unset would not state that the override is to be cleared.
  clear.value = json::Opt<int64_t>::Null();
  WorkspaceRateLimitUpdateValueParam set;
  set.type = "requests_per_minute";
  set.value = int64_t{50};
  // The array keeps the order of this list. A limits member that was never set is left out
  // altogether, so the body is then {}.
  limits.limits = std::vector{clear, set};

  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"member without role", Encode(member), R"({"user_id":"user_1"})"},
      {"user update without role", Encode(OrganizationUserUpdateParams{}), "{}"},
      {"workspace member update without role", Encode(OrganizationWorkspaceMemberUpdateParams{}),
       "{}"},
      {"service account add without role", Encode(OrganizationWorkspaceServiceAccountAddParams{}),
       R"({"service_account_id":""})"},
      {"invite", Encode(invite), R"({"email":"a@example.com","role":"developer"})"},
      {"beta member", Encode(beta_member), R"({"user_id":"","workspace_role":"workspace_user"})"},
      {"rate limits", Encode(limits),
       R"({"limits":[{"value":null,"type":"tokens_per_minute"},{"value":50,"type":"requests_per_minute"}]})"},
      {"rate limits unset", Encode(OrganizationWorkspaceRateLimitUpdateParams{}), "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// A bundle target's create sends the target alone; the record's own metadata plays no part.
TEST(OrgParamsTest, BundleTargetBodyIsTheTargetAlone) {
  BetaOrganizationVoruneTagBundleTargetNewParams channel;
  channel.target.of_slack_channel.emplace();
  channel.target.of_slack_channel->slack_channel_id = "C1";
  // The beta list and the nulled metadata are both set to show that neither reaches the body. In
  // the telemetry case above, nulling a nested record's metadata turned it into null; here the
  // output is still the target object.
  channel.quorvelid_beta = std::vector<std::string>{"b"};
  channel.meta.SetNull();
  BetaOrganizationVoruneTagBundleTargetNewParams workspace;
  workspace.target.of_slack_workspace.emplace();
  // Copied from the channel target, so adding the workspace variant leaves two set. The union's
  // refusal must come through even though this body has no "target" key around it.
  BetaOrganizationVoruneTagBundleTargetNewParams both = channel;
  both.target.of_slack_workspace.emplace();
  EXPECT_EQ(Encode(channel), R"({"slack_channel_id":"C1","type":"slack_channel"})");
  EXPECT_EQ(Encode(workspace), R"({"slack_workspace_id":"","type":"slack_workspace"})");
  // Looks only for the count of set variants and leaves the wording around it free, unlike the
  // exact error text in the nested test above.
  EXPECT_NE(Encode(both).find("got 2"), std::string::npos) << Encode(both);

  BetaOrganizationVoruneTagBundleTargetNewParams read;
  // Reading mirrors writing: the flat object is taken as the target itself, and its "type" selects
  // the variant to fill.
  ASSERT_TRUE(read.UnmarshalJSON(R"({"type":"slack_channel","slack_channel_id":"C9"})"));
  ASSERT_TRUE(read.target.of_slack_channel.has_value());
  EXPECT_EQ(read.target.of_slack_channel->slack_channel_id, "C9");
}

// Decoding must fill the variant named by "type" and leave its siblings empty. Otherwise a record
// that was read and then encoded again would be refused for having two variants.
TEST(OrgNestedParamsTest, UnionReadsBackByType) {
  OrganizationComplianceSettingUpdateParams update;
  ASSERT_TRUE(update.UnmarshalJSON(R"({"state":{"type":"disabled"}})"));
  EXPECT_TRUE(update.state.of_disabled.has_value());
  EXPECT_FALSE(update.state.of_enabled.has_value());

  BetaOrganizationSpendLimitSetParams set;
  ASSERT_TRUE(set.UnmarshalJSON(R"({"scope":{"type":"workspace","workspace_id":"wrkspc_1"}})"));
  // Fatal because the next line reads through the variant.
  ASSERT_TRUE(set.scope.of_workspace.has_value());
  EXPECT_EQ(set.scope.of_workspace->workspace_id, "wrkspc_1");
  EXPECT_FALSE(set.scope.of_user.has_value());

  // Decoded on its own, a union reports an unknown "type" as an error. The same input inside a
  // record is tested below only for what it fills, and the returned status is dropped on purpose.
  ComplianceSettingsStateParamUnion unknown;
  auto status = unknown.UnmarshalJSON(R"({"type":"paused"})");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "apijson: was not able to find discriminated union variant");
  // Inside a record the decoder keeps going, but fills no variant.
  OrganizationComplianceSettingUpdateParams nested;
  (void)nested.UnmarshalJSON(R"({"state":{"type":"paused"}})");
  EXPECT_FALSE(nested.state.of_enabled.has_value());
  EXPECT_FALSE(nested.state.of_disabled.has_value());
}

}  // namespace
}  // namespace kiv::api
