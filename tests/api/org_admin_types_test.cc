// The nested members of the organization administration records: data residency, inference data
// privacy, a federation issuer's key source and polling, a rule's match and target, and external
// storage read as typed views; each union picks its variant by the exact "type" text, a kind this
// client does not know gives no variant and keeps its node whole, and each member tells missing,
// null and invalid apart. The request filters and roles are left out while empty.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/api/ops.h>
#include <kiv/api/organization_admin_types.h>
#include <kiv/api/organization_params.h>
#include <kiv/api/paged_items.h>
#include <kiv/json/document.h>
#include <kiv/json/param_encode.h>

#include "reply_cases.h"

namespace kiv::api {
namespace {

using testing::CheckReplyCases;
using testing::kStamp;
using testing::ReplyCase;

// Each case pairs an operation and a record name with a reply text and a check that receives the
// reply as a json::View. The checks use two notations: `*x` takes the typed value an accessor
// read, and `x.field` tells how the member arrived: valid, missing, null or invalid. A value that
// reads as empty says nothing by itself about whether the member was sent, so the state is
// asserted separately.
TEST(OrgAdminTypesTest, WorkspacesReadResidencyAndPrivacyTyped) {
  const ReplyCase cases[] = {
      {"geos as a list", kOpOrganizationWorkspaceServiceGet, "Workspace",
       R"({"id":"wrkspc_1","data_residency":{"allowed_inference_geos":["us","eu"],)"
       R"("default_inference_geo":"us","workspace_geo":"us"}})",
       [](json::View v) {
         Workspace w(v);
         const DataResidency r = *w.DataResidency();
         EXPECT_EQ(*r.DefaultInferenceGeo(), "us");
         EXPECT_EQ(*r.WorkspaceGeo(), "us");
         // The list fills the list form alone.
         const DataResidencyAllowedInferenceGeosUnion geos = *r.AllowedInferenceGeos();
         EXPECT_EQ(geos.OfGeos().value, (std::vector<std::string>{"us", "eu"}));
         // A filled list must not look like the text form as well: if both forms held something, a
         // caller could not tell a limit to `us` and `eu` from no limit.
         EXPECT_TRUE(geos.OfUnrestricted().field.IsMissing());
       }},
      {"geos unrestricted, beta", kOpBetaOrganizationWorkspaceServiceGet, "BetaWorkspace",
       R"({"id":"wrkspc_1","data_residency":{"allowed_inference_geos":"unrestricted",)"
       R"("default_inference_geo":"global"}})",
       [](json::View v) {
         BetaWorkspace w(v);
         const BetaDataResidency r = *w.DataResidency();
         const BetaDataResidencyAllowedInferenceGeosUnion geos = *r.AllowedInferenceGeos();
         // The same key now holds a bare string, so the two forms swap: the text form carries
         // `unrestricted` and the list form's field counts as missing, not as invalid, although
         // the key itself was sent.
         EXPECT_EQ(geos.OfUnrestricted().value, "unrestricted");
         EXPECT_TRUE(geos.OfGeos().field.IsMissing());
         EXPECT_TRUE(r.WorkspaceGeo().field.IsMissing());
         // Privacy is optional: a workspace without it reads it as missing.
         EXPECT_TRUE(w.InferenceDataPrivacy().field.IsMissing());
       }},
      {"storage members", kOpBetaOrganizationWorkspaceServiceGet, "BetaWorkspace",
       R"({"inference_data_privacy":{"human_review":{"type":"disabled"},)"
       R"("safeguards_storage":{"type":"internal"},)"
       R"("transcripts_storage":{"type":"external","external_storage_id":"estrg_1"}},)"
       R"("data_residency":null})",
       [](json::View v) {
         BetaWorkspace w(v);
         // `data_residency` was sent as an explicit null, which has to stay distinct from the
         // absent `inference_data_privacy` in the case before.
         EXPECT_TRUE(w.DataResidency().field.IsNull());
         const BetaInferenceDataPrivacy p = *w.InferenceDataPrivacy();
         EXPECT_EQ(*p.HumanReview()->Type(), "disabled");
         // The nested `type` text alone decides the kind: `{"type":"internal"}` has no other
         // member and still gives kInternal.
         EXPECT_EQ(p.SafeguardsStorage()->AsAny().kind(), BetaStorageMemberUnion::Kind::kInternal);
         const auto external = p.TranscriptsStorage()->AsAny();
         // ASSERT_EQ returns from this lambda when the kind differs, so the `Get` on the next line
         // is not dereferenced for a variant that was not picked. An EXPECT_EQ here would carry on
         // into it.
         ASSERT_EQ(external.kind(), BetaStorageMemberUnion::Kind::kExternal);
         EXPECT_EQ(*external.Get<BetaExternalStorageMember>()->ExternalStorageID(), "estrg_1");
       }},
      {"storage member of an unknown kind", kOpBetaOrganizationWorkspaceServiceGet, "BetaWorkspace",
       R"({"inference_data_privacy":{"transcripts_storage":{"type":"tape","external_storage_id":[7]},)"
       R"("human_review":{"type":{}}}})",
       [](json::View v) {
         const BetaInferenceDataPrivacy p = *BetaWorkspace(v).InferenceDataPrivacy();
         const BetaStorageMemberUnion member = *p.TranscriptsStorage();
         EXPECT_EQ(member.AsAny().kind(), BetaStorageMemberUnion::Kind::kNone);
         EXPECT_EQ(member.RawJSON(), R"({"type":"tape","external_storage_id":[7]})");
         // The member is read from the union itself, without a variant. `[7]` is a list where a
         // text belongs, so the field is invalid and not missing, while the raw text above still
         // shows the list as it came.
         EXPECT_TRUE(member.ExternalStorageID().field.IsInvalid());
         // A `type` of `{}` is an object in place of a text. It spoils that one field: the
         // `human_review` record around it and its sibling members stay readable.
         EXPECT_TRUE(p.HumanReview()->Type().field.IsInvalid());
         EXPECT_TRUE(p.SafeguardsStorage().field.IsMissing());
       }},
  };
  CheckReplyCases(cases);
}

// The allowed geos read as either form alone: the form the value does not have reads empty.
TEST(OrgAdminTypesTest, AllowedGeosReadAsEitherForm) {
  // `geos` and `unrestricted` are what the two plain accessors must return for the same `value`,
  // and no row fills both. The `[]` row leaves both empty, so two empty results do not mean that
  // nothing was sent.
  struct Case {
    std::string_view value;
    std::vector<std::string> geos;
    std::string unrestricted;
  };
  const Case cases[] = {
      {R"(["us","eu"])", {"us", "eu"}, ""},
      {"[]", {}, ""},
      {R"("unrestricted")", {}, "unrestricted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The root of this document is the bare list or text, so the unions are built straight on it
    // with no workspace around them. The document is a named local, which keeps it alive through
    // the reads below.
    json::Document doc = json::Document::Parse(std::string(c.value));
    const DataResidencyAllowedInferenceGeosUnion geos(doc.root());
    EXPECT_EQ(geos.AsGeos(), c.geos);
    EXPECT_EQ(geos.AsUnrestricted(), c.unrestricted);
    // The beta union is a separate type over the same root, so a change made to one of the two and
    // not to the other shows up here.
    const BetaDataResidencyAllowedInferenceGeosUnion beta(doc.root());
    EXPECT_EQ(beta.AsGeos(), c.geos);
    EXPECT_EQ(beta.AsUnrestricted(), c.unrestricted);
  }
}

// A key source is a union told apart by `type`, while a rule's match and target are read here as
// plain records without picking a variant. The cases alternate between the plain and the beta
// types, which have their own unions and variant names.
TEST(OrgAdminTypesTest, FederationReadsKeySourcesMatchAndTargetTyped) {
  const ReplyCase cases[] = {
      {"discovery source and polling", kOpOrganizationFederationIssuerServiceGet,
       "FederationIssuer",
       R"({"id":"fdis_1","jwks":{"type":"discovery","ca_cert_pem":null,)"
       R"("discovery_base":"https://idp.example/base"},)"
       R"("poll_status":{"consecutive_failures":2,"last_fetched_at":"2026-01-02T03:04:05Z",)"
       R"("next_poll_at":"soon"}})",
       [](json::View v) {
         FederationIssuer issuer(v);
         const auto source = issuer.JWKS()->AsAny();
         ASSERT_EQ(source.kind(), FederationIssuerJWKSUnion::Kind::kDiscovery);
         const JWKSDiscovery discovery = *source.Get<JWKSDiscovery>();
         // The certificate was sent as null here and is absent from the explicit url case below,
         // where the same accessor must report missing instead.
         EXPECT_TRUE(discovery.CACertPEM().field.IsNull());
         EXPECT_EQ(*discovery.DiscoveryBase(), "https://idp.example/base");
         const FederationIssuerPollStatus poll = *issuer.PollStatus();
         EXPECT_EQ(*poll.ConsecutiveFailures(), 2);
         // The reply holds the time as text and the accessor gives a parsed time. For this to
         // pass, kStamp has to be the Unix second of 2026-01-02T03:04:05Z, which is 1767323045.
         EXPECT_EQ(poll.LastFetchedAt()->UnixSeconds(), kStamp);
         // `soon` is a string, as a time should be, but does not parse as one, so the field is
         // invalid. The two poll members read before it are not affected.
         EXPECT_TRUE(poll.NextPollAt().field.IsInvalid());
       }},
      {"explicit url, beta", kOpBetaOrganizationFederationIssuerServiceGet, "BetaFederationIssuer",
       R"({"jwks":{"type":"explicit_url","url":"https://idp.example/jwks"}})",
       [](json::View v) {
         const auto source = BetaFederationIssuer(v).JWKS()->AsAny();
         ASSERT_EQ(source.kind(), BetaFederationIssuerJWKSUnion::Kind::kExplicitURL);
         EXPECT_EQ(*source.Get<BetaJWKSExplicitURL>()->URL(), "https://idp.example/jwks");
         EXPECT_TRUE(source.Get<BetaJWKSExplicitURL>()->CACertPEM().field.IsMissing());
       }},
      {"inline keys", kOpOrganizationFederationIssuerServiceGet, "FederationIssuer",
       R"({"jwks":{"type":"inline","keys":[{"kty":"EC","crv":"P-256"}]}})",
       [](json::View v) {
         const auto source = FederationIssuer(v).JWKS()->AsAny();
         ASSERT_EQ(source.kind(), FederationIssuerJWKSUnion::Kind::kInline);
         const auto keys = *source.Get<JWKSInline>()->Keys();
         // The size is asserted before `keys[0]` is touched. Each key stays generic JSON, so its
         // members are looked up by name with `at` and not through typed accessors.
         ASSERT_EQ(keys.size(), 1u);
         EXPECT_EQ(keys[0].at("crv").String(), "P-256");
       }},
      // A source of a kind this client does not know keeps every member, and the variant
      // accessors still view the node.
      {"unknown key source", kOpOrganizationFederationIssuerServiceGet, "FederationIssuer",
       R"({"jwks":{"type":"spiffe","keys":[],"url":"spiffe://x"}})",
       [](json::View v) {
         const FederationIssuerJWKSUnion jwks = *FederationIssuer(v).JWKS();
         EXPECT_EQ(jwks.AsAny().kind(), FederationIssuerJWKSUnion::Kind::kNone);
         EXPECT_EQ(*jwks.URL(), "spiffe://x");
         // `AsInline()` does not look at `type`: it views the node as the inline variant even
         // though the kind is `spiffe`, so the empty `keys` list can be read. Code that depends on
         // the kind has to ask `AsAny().kind()` first.
         EXPECT_TRUE(jwks.AsInline().Keys()->empty());
         EXPECT_EQ(jwks.RawJSON(), R"({"type":"spiffe","keys":[],"url":"spiffe://x"})");
       }},
      {"rule match and target", kOpOrganizationFederationRuleServiceGet, "FederationRule",
       R"({"match":{"claims":{"repository":"kiv"},"subject_prefix":"repo:*","audience":null},)"
       R"("target":{"type":"service_account","service_account_id":"sa_1",)"
       R"("service_account_name":null}})",
       [](json::View v) {
         FederationRule rule(v);
         const FederationRuleMatch match = *rule.Match();
         EXPECT_EQ(match.Claims()->at("repository"), "kiv");
         EXPECT_EQ(*match.SubjectPrefix(), "repo:*");
         EXPECT_TRUE(match.Audience().field.IsNull());
         // `condition` was never sent and `audience` was sent as null; one match record has to
         // report the two differently.
         EXPECT_TRUE(match.Condition().field.IsMissing());
         EXPECT_EQ(*rule.Target()->ServiceAccountID(), "sa_1");
         EXPECT_TRUE(rule.Target()->ServiceAccountName().field.IsNull());
       }},
      {"beta rule with invalid claims", kOpBetaOrganizationFederationRuleServiceGet,
       "BetaFederationRule",
       R"({"match":{"claims":["repository"]},"target":{"service_account_id":"sa_2"}})",
       [](json::View v) {
         BetaFederationRule rule(v);
         // Claims are looked up by name in the case above, so a list such as `["repository"]` is
         // the wrong shape and makes the field invalid. The target beside it must still read
         // normally.
         EXPECT_TRUE(rule.Match()->Claims().field.IsInvalid());
         EXPECT_EQ(*rule.Target()->ServiceAccountID(), "sa_2");
         EXPECT_EQ(*rule.Target()->Type(), "");  // not sent: its wire value goes out again
       }},
  };
  CheckReplyCases(cases);
}

// Provider and status are two independent unions within one record, each with its own `type`. The
// cases vary them separately, so a null provider must not keep the status from being read.
TEST(OrgAdminTypesTest, ExternalStorageReadsProviderAndStateTyped) {
  const ReplyCase cases[] = {
      {"aws bucket, draining", kOpBetaOrganizationExternalStorageServiceGet, "BetaExternalStorage",
       R"({"id":"estrg_1","provider_config":{"type":"aws","account_id":"123456789012",)"
       R"("bucket_name":"b","region":"us-east-1"},)"
       R"("status":{"type":"draining","healthy":true,"last_checked_at":"2026-01-02T03:04:05Z",)"
       R"("removal_started":true}})",
       [](json::View v) {
         BetaExternalStorage s(v);
         const auto provider = s.ProviderConfig()->AsAny();
         ASSERT_EQ(provider.kind(), BetaExternalStorageProviderConfigUnion::Kind::kAWS);
         // The account number is a JSON string and stays text, as does `project_number` in the
         // next case; comparing with a quoted literal pins that.
         EXPECT_EQ(*provider.Get<BetaAWSExternalStorageConfig>()->AccountID(), "123456789012");
         const auto status = s.Status()->AsAny();
         ASSERT_EQ(status.kind(), BetaExternalStorageStatusUnion::Kind::kDraining);
         const BetaDrainingExternalStorageStatus draining =
             *status.Get<BetaDrainingExternalStorageStatus>();
         // The dereference matters: this checks that the sent value is true, not merely that the
         // member was present.
         EXPECT_TRUE(*draining.RemovalStarted());
         EXPECT_EQ(draining.LastCheckedAt()->UnixSeconds(), kStamp);
       }},
      {"gcp bucket, pending", kOpBetaOrganizationExternalStorageServiceGet, "BetaExternalStorage",
       R"({"provider_config":{"type":"gcp","project_number":"42","bucket_name":"g",)"
       R"("region":"us-central1"},"status":{"type":"pending_configuration"}})",
       [](json::View v) {
         BetaExternalStorage s(v);
         const auto provider = s.ProviderConfig()->AsAny();
         ASSERT_EQ(provider.kind(), BetaExternalStorageProviderConfigUnion::Kind::kGCP);
         EXPECT_EQ(*provider.Get<BetaGCPExternalStorageConfig>()->ProjectNumber(), "42");
         // The status object holds nothing but its `type`, and that is enough to pick the variant.
         // Its other members then read as missing, as `Healthy()` shows below.
         EXPECT_EQ(s.Status()->AsAny().kind(),
                   BetaExternalStorageStatusUnion::Kind::kPendingConfiguration);
         EXPECT_TRUE(s.Status()->Healthy().field.IsMissing());
       }},
      {"unknown state, bad health, no provider", kOpBetaOrganizationExternalStorageServiceGet,
       "BetaExternalStorage",
       R"({"provider_config":null,"status":{"type":"Active","healthy":"yes"}})",
       [](json::View v) {
         BetaExternalStorage s(v);
         EXPECT_TRUE(s.ProviderConfig().field.IsNull());
         // Letter case counts: "Active" is no state this client knows.
         EXPECT_EQ(s.Status()->AsAny().kind(), BetaExternalStorageStatusUnion::Kind::kNone);
         // The text `yes` is not converted to a boolean: the field is invalid, which differs from
         // the missing `healthy` of the pending case.
         EXPECT_TRUE(s.Status()->Healthy().field.IsInvalid());
         EXPECT_EQ(s.Status()->RawJSON(), R"({"type":"Active","healthy":"yes"})");
       }},
  };
  CheckReplyCases(cases);
}

// Roles, sources and states are compared as plain text and not as an enumeration, so a value the
// service adds later can still be read by callers.
TEST(OrgAdminTypesTest, RolesAndStatesReadAsTheirTexts) {
  const ReplyCase cases[] = {
      {"service account role", kOpBetaOrganizationServiceAccountServiceGet, "BetaServiceAccount",
       R"({"organization_role":"developer","type":"service_account"})",
       [](json::View v) { EXPECT_EQ(*BetaServiceAccount(v).OrganizationRole(), "developer"); }},
      {"membership role outside the known set", kOpOrganizationServiceAccountWorkspaceServiceAdd,
       "ServiceAccountWorkspaceMember", R"({"workspace_role":"workspace_auditor"})",
       [](json::View v) {
         // `workspace_auditor` is not in the known set and must come through unchanged, neither
         // emptied nor marked invalid.
         EXPECT_EQ(*ServiceAccountWorkspaceMember(v).WorkspaceRole(), "workspace_auditor");
       }},
      {"user role", kOpOrganizationUserServiceGet, "OrganizationUser",
       R"({"role":"primary_owner"})",
       [](json::View v) { EXPECT_EQ(*OrganizationUser(v).Role(), "primary_owner"); }},
      {"group source", kOpBetaOrganizationRBACGroupServiceGet, "BetaRBACGroup",
       R"({"source_type":"scim"})",
       [](json::View v) { EXPECT_EQ(*BetaRBACGroup(v).SourceType(), "scim"); }},
      {"invite role and state", kOpOrganizationInviteServiceGet, "OrganizationInvite",
       R"({"role":"admin","status":[]})",
       [](json::View v) {
         OrganizationInvite invite(v);
         EXPECT_EQ(*invite.Role(), "admin");
         EXPECT_TRUE(invite.Status().field.IsInvalid());
       }},
  };
  CheckReplyCases(cases);
}

// A key source, a match and a target read back send again exactly what arrived.
TEST(OrgAdminTypesTest, ToParamResendsWhatArrived) {
  // Key order and spacing count in these three texts, because the output is compared as a string.
  // `extra` checks that a key without an accessor survives, and the null `claims` in the match
  // checks that a null is sent again and not dropped.
  const char* kSource = R"({"type":"inline","keys":[{"kty":"RSA","n":"x"}],"extra":1})";
  const char* kMatch = R"({"condition":"claims.ref == 'main'","claims":null})";
  // There is no `type` in this target, and the expected output has none either: sending back a
  // received record must not add the member.
  const char* kTarget = R"({"service_account_id":"sa_1","service_account_name":"ci"})";
  json::Document source = json::Document::Parse(kSource);
  json::Document match = json::Document::Parse(kMatch);
  json::Document target = json::Document::Parse(kTarget);
  // Each view is turned into a request parameter and encoded at once, while its source document is
  // still in scope as a named local.
  EXPECT_EQ(*json::Marshal(BetaJWKSInline(source.root()).ToParam()), kSource);
  EXPECT_EQ(*json::Marshal(FederationRuleMatch(match.root()).ToParam()), kMatch);
  EXPECT_EQ(*json::Marshal(BetaServiceAccountTarget(target.root()).ToParam()), kTarget);
}

// Joins the pairs in the order in which `AppendQuery` added them and without any escaping, so the
// result suits comparison and is no real URL query. A `limit` of 5 and a `status` of `active` give
// `limit=5&status=active`; no pairs give an empty string.
std::string Query(const auto& params) {
  std::vector<std::pair<std::string, std::string>> pairs;
  params.AppendQuery(&pairs);
  std::string out;
  // `out` is empty only before the first pair, so the `&` lands between pairs and not in front.
  for (const auto& [k, v] : pairs) out += (out.empty() ? "" : "&") + k + "=" + v;
  return out;
}

std::string Encode(const auto& v) {
  auto r = json::Marshal(v);
  // A failed encoding is returned as text starting with `error: `, so the comparison fails with
  // the message visible instead of dereferencing a result that holds no value.
  return r ? *r : "error: " + r.error().message();
}

// A filter or role left empty is not sent; a set one is sent as given, whatever its text.
TEST(OrgAdminTypesTest, FiltersAndRolesAreLeftOutWhileEmpty) {
  OrganizationAPIKeyListParams keys;
  keys.limit = int64_t{5};
  keys.status = "active";
  BetaOrganizationRateLimitListParams limits;
  limits.group_type = "model_group";
  BetaOrganizationWorkspaceServiceAccountAddParams add;
  // The role of `add` is deliberately left unset, while `member` below sets both fields; together
  // they show the role key absent and present.
  add.service_account_id = "sa_1";
  BetaOrganizationServiceAccountWorkspaceAddParams member;
  member.workspace_id = "wrkspc_1";
  member.workspace_role = "workspace_developer";

  // `got` is computed while the table is being initialised, so the parameter objects above must be
  // filled in before this point. Later changes to them would not reach the comparison.
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  } cases[] = {
      {"key filters", Query(keys), "limit=5&status=active"},
      {"no key filters", Query(BetaOrganizationAPIKeyListParams{}), ""},
      {"group type", Query(limits), "group_type=model_group"},
      {"no group type", Query(OrganizationWorkspaceRateLimitListParams{}), ""},
      {"add without role", Encode(add), R"({"service_account_id":"sa_1"})"},
      {"update without role", Encode(BetaOrganizationWorkspaceServiceAccountUpdateParams{}), "{}"},
      {"add with role", Encode(member),
       R"({"workspace_id":"wrkspc_1","workspace_role":"workspace_developer"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace kiv::api
