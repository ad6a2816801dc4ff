// The nested unions of the organization and user-profile replies: the reply of a call reads its
// nested members as typed views, a union picks its variant by the exact "type" text, a kind this
// client does not know gives no variant and keeps its node whole, and each member tells
// missing, null and invalid apart.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <kiv/api/ops.h>
#include <kiv/api/organization_records.h>
#include <kiv/api/organization_unions.h>
#include <kiv/api/paged_items.h>
#include <kiv/api/user_profiles.h>
#include <kiv/api/user_profiles_cmd.h>
#include <kiv/api/user_profiles_records.h>
#include <kiv/json/document.h>

#include "reply_cases.h"

namespace kiv::api {
namespace {

using testing::CheckReplyCases;
using testing::kStamp;
using testing::ReplyCase;

// Each row pairs an operation and the name of its reply type with a reply text and a check on a
// view of the reply. Many checks follow one pattern: AsAny picks the variant, ASSERT_EQ pins its
// kind, and Get with the variant's type then reads its members. An ASSERT that fails returns from
// the lambda it stands in, so the rest of that check is skipped, but it does not by itself end the
// test.
TEST(OrgUnionsTest, RepliesReadTheirNestedUnionsTyped) {
  const ReplyCase cases[] = {
      {"api key principal and scope", kOpOrganizationAPIKeyServiceGet, "APIKey",
       R"({"id":"apikey_1","created_by":{"id":"user_1","type":"user"},"status":"active",)"
       R"("principal":{"type":"service_account_actor","service_account_id":"sa_1"},)"
       R"("scope":{"type":"workspace","workspace_id":"wrkspc_1"},"type":"api_key"})",
       [](json::View v) {
         APIKey key(v);
         EXPECT_EQ(*key.CreatedBy()->ID(), "user_1");
         EXPECT_EQ(*key.Status(), "active");
         const auto principal = key.Principal()->AsAny();
         ASSERT_EQ(principal.kind(), APIKeyPrincipalUnion::Kind::kServiceAccountActor);
         // The arrow goes through the result of Get to the variant's view, and the leading star
         // then unwraps the member. Get with a type other than the chosen one gives an empty
         // result, as the next line shows, so the kind is asserted before anything is read through
         // it.
         EXPECT_EQ(*principal.Get<APIKeyServiceAccountActor>()->ServiceAccountID(), "sa_1");
         EXPECT_FALSE(principal.Get<APIKeyUserActor>());
         // A variant accessor views the node whatever the discriminator says.
         EXPECT_TRUE(key.Principal()->AsUserActor().UserID().field.IsMissing());
         const auto scope = key.Scope()->AsAny();
         ASSERT_EQ(scope.kind(), APIKeyScopeUnion::Kind::kWorkspace);
         EXPECT_EQ(*scope.Get<APIKeyWorkspaceScope>()->WorkspaceID(), "wrkspc_1");
       }},
      {"beta api key twin", kOpBetaOrganizationAPIKeyServiceGet, "BetaAPIKey",
       R"({"id":"apikey_1","principal":{"type":"user_actor","user_id":"user_1"},)"
       R"("scope":{"type":"organization"}})",
       [](json::View v) {
         BetaAPIKey key(v);
         const auto principal = key.Principal()->AsAny();
         ASSERT_EQ(principal.kind(), BetaAPIKeyPrincipalUnion::Kind::kUserActor);
         EXPECT_EQ(*principal.Get<BetaAPIKeyUserActor>()->UserID(), "user_1");
         // The organization scope comes with its type and no other member, so the kind is what
         // there is to check.
         EXPECT_EQ(key.Scope()->AsAny().kind(), BetaAPIKeyScopeUnion::Kind::kOrganization);
       }},
      {"compliance state", kOpOrganizationComplianceSettingServiceGet,
       "OrganizationComplianceSettings",
       R"({"state":{"type":"enabled"},"type":"compliance_settings"})",
       [](json::View v) {
         OrganizationComplianceSettings s(v);
         // The state is an object that holds nothing but its type, so a caller learns whether the
         // setting is on from the kind and not from a flag.
         EXPECT_EQ(s.State()->AsAny().kind(), ComplianceSettingsStateUnion::Kind::kEnabled);
       }},
      {"beta compliance state and transparency", kOpBetaOrganizationComplianceSettingServiceGet,
       "BetaComplianceSettings",
       R"({"state":{"type":"disabled"},"access_transparency":{"type":"standard"}})",
       [](json::View v) {
         BetaComplianceSettings s(v);
         EXPECT_EQ(s.State()->AsAny().kind(), BetaComplianceSettingsStateUnion::Kind::kDisabled);
         // access_transparency is read as a plain object whose type is ordinary text, while the
         // state beside it goes through AsAny. Another type text would change a string here and
         // not a kind.
         EXPECT_EQ(*s.AccessTransparency()->Type(), "standard");
       }},
      // An approval carries the requester, the resolver, the row and the limit, each typed.
      {"increase approval", kOpOrganizationSpendLimitIncreaseRequestServiceApprove,
       "OrganizationSpendLimitIncreaseRequestApproveResponse",
       R"({"id":"slir_1","period":"monthly","status":"approved",)"
       R"("actor":{"type":"scoped_api_key_actor","scoped_api_key_id":"key_1"},)"
       R"("resolved_by":{"type":"user_actor","user_id":"user_2","deleted":true,)"
       R"("email_address":"a@example.com","name":"A"},)"
       R"("spend_limit":{"id":"sl_1","scope":{"type":"rbac_group","rbac_group_id":"grp_1"}},)"
       R"("spend_summary":{"amount":"50000","scope":{"type":"usage_tier"},)"
       R"("source":{"type":"organization_service","service":"chat"},)"
       R"("actor":{"type":"user_actor","user_id":"user_1"}}})",
       [](json::View v) {
         OrganizationSpendLimitIncreaseRequestApproveResponse r(v);
         EXPECT_EQ(*r.Period(), "monthly");
         // The requester is an API key and the resolver a user, so an accessor that read the
         // other's node would fail on the kind. Each has a union class of its own, and its kind is
         // named through that class.
         const auto actor = r.Actor()->AsAny();
         ASSERT_EQ(actor.kind(), SpendLimitIncreaseRequestActorUnion::Kind::kScopedAPIKeyActor);
         EXPECT_EQ(*actor.Get<SpendLimitScopedAPIKeyActor>()->ScopedAPIKeyID(), "key_1");
         const auto resolver = r.ResolvedBy()->AsAny();
         ASSERT_EQ(resolver.kind(), SpendLimitIncreaseRequestResolvedByUnion::Kind::kUserActor);
         // The star unwraps the flag before EXPECT_TRUE sees it, so its value is tested and not
         // whether it is present.
         EXPECT_TRUE(*resolver.Get<SpendLimitUserActor>()->Deleted());
         EXPECT_EQ(*resolver.Get<SpendLimitUserActor>()->EmailAddress(), "a@example.com");
         // Two scopes occur in this reply: the limit's own is an RBAC group, the summary's a usage
         // tier. They are read through SpendLimitScopeUnion and SpendSummaryScopeUnion, and the
         // differing kinds show that neither accessor picks up the other's node.
         const auto scope = r.SpendLimit()->Scope()->AsAny();
         ASSERT_EQ(scope.kind(), SpendLimitScopeUnion::Kind::kRBACGroup);
         EXPECT_EQ(*scope.Get<SpendLimitRBACGroupScope>()->RBACGroupID(), "grp_1");
         const SpendSummary row = *r.SpendSummary();
         EXPECT_EQ(row.Scope()->AsAny().kind(), SpendSummaryScopeUnion::Kind::kUsageTier);
         const auto source = row.Source()->AsAny();
         ASSERT_EQ(source.kind(), SpendSummarySourceUnion::Kind::kOrganizationService);
         // SpendLimitOrganizationServiceScope serves as a variant of the source here, whatever its
         // name says, so a change to that type reaches this member as well.
         EXPECT_EQ(*source.Get<SpendLimitOrganizationServiceScope>()->Service(), "chat");
         EXPECT_EQ(row.Actor()->AsAny().kind(), SpendSummaryActorUnion::Kind::kUserActor);
       }},
      {"beta increase request", kOpBetaOrganizationSpendLimitIncreaseRequestServiceGet,
       "BetaSpendLimitIncreaseRequest",
       R"({"id":"slir_1","actor":{"type":"user_actor","user_id":"user_1"},)"
       R"("spend_summary":{"scope":{"type":"seat_tier","seat_tier":"premium"}}})",
       [](json::View v) {
         BetaSpendLimitIncreaseRequest r(v);
         EXPECT_EQ(r.Actor()->AsAny().kind(),
                   BetaSpendLimitIncreaseRequestActorUnion::Kind::kUserActor);
         const auto scope = r.SpendSummary()->Scope()->AsAny();
         ASSERT_EQ(scope.kind(), BetaSpendSummaryScopeUnion::Kind::kSeatTier);
         // The text seat_tier has two roles in this node: as the value of type it picks the
         // variant, and as a member name it holds the tier, here "premium".
         EXPECT_EQ(*scope.Get<BetaSpendLimitSeatTierScope>()->SeatTier(), "premium");
       }},
      {"telemetry test failure", kOpBetaOrganizationTelemetryDestinationServiceTest,
       "BetaTelemetryDestinationTestResponse",
       R"({"result":{"type":"failure","error":"connection refused"},)"
       R"("type":"telemetry_destination_test"})",
       [](json::View v) {
         BetaTelemetryDestinationTestResponse r(v);
         const auto result = r.Result()->AsAny();
         // The failure arrives as data: it is a variant of the result whose error member holds the
         // cause as text.
         ASSERT_EQ(result.kind(), BetaTelemetryDestinationTestResultUnion::Kind::kFailure);
         EXPECT_EQ(*result.Get<BetaTelemetryDestinationTestFailure>()->Error(),
                   "connection refused");
       }},
      {"telemetry destination", kOpBetaOrganizationTelemetryDestinationServiceGet,
       "BetaTelemetryDestination",
       R"({"id":"tdst_1","state":{"type":"disabled","reason":{"type":"sustained_failure"}},)"
       R"("workspaces":{"type":"exclude"},"delivery_health":{"last_error":null,)"
       R"("last_success_at":"2026-01-02T03:04:05Z"},)"
       R"("traces":{"content_mode":"metadata_only","enabled":true,"max_content_bytes":"many"}})",
       [](json::View v) {
         BetaTelemetryDestination d(v);
         const auto state = d.State()->AsAny();
         ASSERT_EQ(state.kind(), BetaTelemetryDestinationStateUnion::Kind::kDisabled);
         // One union sits inside another: the disabled variant carries a reason with a type of its
         // own. The outer kind is asserted first, since the chain runs through Get and would
         // otherwise start from an empty result.
         EXPECT_EQ(state.Get<BetaTelemetryDestinationStateDisabled>()->Reason()->AsAny().kind(),
                   BetaTelemetryDestinationDisabledReasonUnion::Kind::kSustainedFailure);
         EXPECT_EQ(d.Workspaces()->AsAny().kind(),
                   BetaTelemetryDestinationWorkspacesUnion::Kind::kExclude);
         const auto health = *d.DeliveryHealth();
         // The health object shows three states side by side: last_error came as null,
         // last_error_at did not come, and last_success_at holds a time. The field of each member
         // keeps them apart.
         EXPECT_TRUE(health.LastError().field.IsNull());
         EXPECT_TRUE(health.LastErrorAt().field.IsMissing());
         // kStamp has to be the Unix time of the text in the reply: 2026-01-02T03:04:05Z is
         // 1767323045 seconds. The user profile row relies on the same text and constant, so the
         // texts and the constant change together.
         EXPECT_EQ(health.LastSuccessAt()->UnixSeconds(), kStamp);
         const auto traces = *d.Traces();
         EXPECT_EQ(*traces.ContentMode(), "metadata_only");
         EXPECT_TRUE(*traces.Enabled());
         // max_content_bytes came as the text "many", which does not fit the member. That makes
         // this one field invalid, neither missing nor null, while content_mode and enabled in the
         // same object still read.
         EXPECT_TRUE(traces.MaxContentBytes().field.IsInvalid());
       }},
      {"review case", kOpBetaComplianceReviewCaseServiceGet, "BetaComplianceReviewCase",
       R"({"id":"rvc_1","enforcement_action":{"type":"warn"},"policy_categories":["cyber"],)"
       R"("status":{"type":"closed","reason":{"type":"responded"}},)"
       R"("transcripts":[{"item_id":"msg_1","user_profile_id":null}]})",
       [](json::View v) {
         BetaComplianceReviewCase c(v);
         EXPECT_EQ(*c.EnforcementAction()->Type(), "warn");
         // The size is asserted before front(), so that an empty list ends the check here instead
         // of being read.
         ASSERT_EQ(c.PolicyCategories()->size(), 1u);
         EXPECT_EQ(c.PolicyCategories()->front(), "cyber");
         const auto status = c.Status()->AsAny();
         ASSERT_EQ(status.kind(), BetaComplianceReviewCaseStatusUnion::Kind::kClosed);
         // The reason of a closed case is an object with a plain type text, whereas the reason of
         // a disabled telemetry destination is a union. The same member name does not mean the
         // same way of reading.
         EXPECT_EQ(*status.Get<BetaComplianceReviewCaseClosed>()->Reason()->Type(), "responded");
         ASSERT_EQ(c.Transcripts()->size(), 1u);
         EXPECT_EQ(*c.Transcripts()->front().ItemID(), "msg_1");
         EXPECT_TRUE(c.Transcripts()->front().UserProfileID().field.IsNull());
       }},
      {"review item", kOpBetaComplianceReviewItemServiceGet, "BetaComplianceReviewItem",
       R"({"id":"msg_1","actor":{"type":"api_actor","api_key_id":"apikey_1"},)"
       R"("read_reason":{"type":"safeguards_review"},)"
       R"("details":{"type":"message","model":"m-1",)"
       R"("content_unavailable_reason":{"type":"not_captured"},)"
       R"("content":{"type":"create_message","request":{"max_tokens":5},"response":{"id":"r"}}}})",
       [](json::View v) {
         BetaComplianceReviewItem item(v);
         const auto actor = item.Actor()->AsAny();
         ASSERT_EQ(actor.kind(), BetaComplianceReviewActorUnion::Kind::kAPIActor);
         EXPECT_EQ(*actor.Get<BetaComplianceReviewAPIActor>()->APIKeyID(), "apikey_1");
         EXPECT_EQ(item.ReadReason()->AsAny().kind(),
                   BetaComplianceReviewReadReasonUnion::Kind::kSafeguardsReview);
         const auto details = item.Details()->AsAny();
         ASSERT_EQ(details.kind(), BetaComplianceReviewItemDetailsUnion::Kind::kMessage);
         // Each level is unwrapped into a local before the next one is read: the details give the
         // message, the message its content, the content the request. The kind is asserted at each
         // union on the way, so no star is applied to an empty Get.
         const auto message = *details.Get<BetaComplianceReviewMessageDetails>();
         EXPECT_EQ(*message.Model(), "m-1");
         // This reply holds both a reason for unavailable content and a content. The two members
         // are read independently, so finding the one says nothing about the other.
         EXPECT_EQ(message.ContentUnavailableReason()->AsAny().kind(),
                   BetaComplianceReviewContentUnavailableReasonUnion::Kind::kNotCaptured);
         const auto content = message.Content()->AsAny();
         ASSERT_EQ(content.kind(), BetaComplianceReviewMessageContentUnion::Kind::kCreateMessage);
         const auto create = *content.Get<BetaComplianceReviewCreateMessageContent>();
         // The request is reached by key and gives JSON nodes, not typed members, so max_tokens is
         // compared as the raw text "5" and not as a number.
         EXPECT_EQ(create.Request()->at("max_tokens").RawJSON(), "5");
       }},
      {"project data controls", kOpBetaOrganizationProviderGoogleProjectDataControlServiceGet,
       "BetaGoogleManagedProjectDataControls",
       R"({"project_number":"42","cmek":{"type":"enabled","external_key_ids":{"us":"exk_1"},)"
       R"("status":{"us":{"type":"failed","error":"denied"}},"retired_keys":[]},)"
       R"("storage":{"type":"disabled","retired_buckets":[{"bucket_name":"old","region":"eu"}]}})",
       [](json::View v) {
         BetaGoogleManagedProjectDataControls c(v);
         const auto cmek = c.CMEK()->AsAny();
         ASSERT_EQ(cmek.kind(), BetaGoogleManagedProjectCMEKControlUnion::Kind::kEnabled);
         const auto enabled = *cmek.Get<BetaGoogleManagedProjectCMEKEnabled>();
         // Both members are keyed by region, "us" here. external_key_ids leads from the region to
         // a key ID, status from the region to a union, so each region picks a variant of its own:
         // the control as a whole is enabled while this region has failed.
         EXPECT_EQ(enabled.ExternalKeyIDs()->at("us"), "exk_1");
         const auto region = enabled.Status()->at("us").AsAny();
         ASSERT_EQ(region.kind(), BetaGoogleManagedProjectCMEKRegionStatusUnion::Kind::kFailed);
         EXPECT_EQ(*region.Get<BetaGoogleManagedProjectCMEKRegionFailed>()->Error(), "denied");
         EXPECT_TRUE(enabled.RetiredKeys()->empty());
         const auto storage = c.Storage()->AsAny();
         ASSERT_EQ(storage.kind(), BetaGoogleManagedProjectStorageControlUnion::Kind::kDisabled);
         // A disabled storage control can still have something to read: this variant lists the
         // retired buckets, so a caller cannot take the kind alone as the whole answer.
         const auto disabled = *storage.Get<BetaGoogleManagedProjectStorageDisabled>();
         // The list is taken into a local of its own, so it outlives the temporary that the
         // accessor returns and can be indexed below.
         const auto retired = disabled.RetiredBuckets().value;
         ASSERT_EQ(retired.size(), 1u);
         EXPECT_EQ(*retired[0].BucketName(), "old");
       }},
      {"profile data controls", kOpBetaUserProfileProviderGoogleDataControlServiceGet,
       "BetaGoogleManagedDataControls",
       R"({"user_profile_id":"uprof_1","cmek":{"type":"disabled","retired_keys":[]},)"
       R"("storage":{"type":"enabled","buckets":{"us":{"bucket_name":"b"}},)"
       R"("status":{"us":{"type":"pending","effective_bucket":{"bucket_name":"b"},)"
       R"("failed_checks":[{"check":"iam","role":"writer","message":"no access"}]}}}})",
       [](json::View v) {
         BetaGoogleManagedDataControls c(v);
         // This row turns the previous one around: cmek is disabled and storage enabled, each read
         // through the union classes of the profile reply and not those of the project reply.
         EXPECT_EQ(c.CMEK()->AsAny().kind(), BetaGoogleManagedCMEKControlUnion::Kind::kDisabled);
         const auto storage = c.Storage()->AsAny();
         ASSERT_EQ(storage.kind(), BetaGoogleManagedStorageControlUnion::Kind::kEnabled);
         const auto enabled = *storage.Get<BetaGoogleManagedStorageEnabled>();
         EXPECT_EQ(*enabled.Buckets()->at("us").BucketName(), "b");
         const auto region = enabled.Status()->at("us").AsAny();
         ASSERT_EQ(region.kind(), BetaGoogleManagedStorageRegionStatusUnion::Kind::kPending);
         const auto pending = *region.Get<BetaGoogleManagedStorageRegionPending>();
         EXPECT_EQ(*pending.EffectiveBucket()->BucketName(), "b");
         // Failed checks are a member of the pending status, so a region can be pending and
         // already say which check did not pass and for which role.
         ASSERT_EQ(pending.FailedChecks()->size(), 1u);
         EXPECT_EQ(*pending.FailedChecks()->front().Role(), "writer");
       }},
      {"user profile", kOpUserProfileServiceGet, "UserProfile",
       R"({"id":"uprof_1","access_type":"passthrough","enforcement_status":"restricted",)"
       R"("external_user_details":{"country":"DE","onboarded_at":"2026-01-02T03:04:05Z"},)"
       R"("programs":{"cyber":{"status":"approved","requirements":{"human_review":true},)"
       R"("tiers":{"t1":{"status":"active"}}},"efs":{"features":{"f":{"status":"off"}}}},)"
       R"("enforcement_actions":[{"type":"ban","id":"ea_1","reason":"abuse"},)"
       R"({"type":"Ban","id":"ea_2"}],"type":"user_profile"})",
       [](json::View v) {
         UserProfile p(v);
         EXPECT_EQ(*p.AccessType(), "passthrough");
         EXPECT_EQ(*p.EnforcementStatus(), "restricted");
         EXPECT_EQ(*p.ExternalUserDetails()->Country(), "DE");
         EXPECT_EQ(p.ExternalUserDetails()->OnboardedAt()->UnixSeconds(), kStamp);
         const auto cyber = *p.Programs()->Cyber();
         EXPECT_EQ(*cyber.Status(), "approved");
         EXPECT_TRUE(*cyber.Requirements()->HumanReview());
         // The requirements hold human_review alone, so data_retention is missing. That is not the
         // same as a requirement set to false, and the field keeps the two apart.
         EXPECT_TRUE(cyber.Requirements()->DataRetention().field.IsMissing());
         // Tiers and features are keyed by names that come with the reply, "t1" and "f", so they
         // are reached with at() and not through accessors of their own.
         EXPECT_EQ(*cyber.Tiers()->at("t1").Status(), "active");
         EXPECT_EQ(*p.Programs()->Efs()->Features()->at("f").Status(), "off");
         // The two entries differ in the case of their type: "ban" gives kBan and "Ban" gives
         // kNone. Both count towards the size of 2, so an entry of an unknown kind is not dropped
         // from the list.
         const auto actions = p.EnforcementActions().value;
         ASSERT_EQ(actions.size(), 2u);
         const auto ban = actions[0].AsAny();
         ASSERT_EQ(ban.kind(), UserProfileEnforcementActionUnion::Kind::kBan);
         EXPECT_EQ(*ban.Get<UserProfileEnforcementActionBan>()->Reason(), "abuse");
         // The discriminator is compared whole, case counted.
         EXPECT_EQ(actions[1].AsAny().kind(), UserProfileEnforcementActionUnion::Kind::kNone);
       }},
      {"beta user profile attestations", kOpBetaUserProfileServiceGet, "BetaUserProfile",
       R"({"id":"uprof_1","policy_attestations":{"p1":{"type":"list","eligibility_list_id":)"
       R"("elst_1"},"p2":{"type":"unspecified"}},)"
       R"("enforcement_actions":[{"type":"restriction","action":"appeal"}]})",
       [](json::View v) {
         BetaUserProfile p(v);
         const auto attestations = p.PolicyAttestations().value;
         // The attestations are keyed by policy, and each entry is a union of its own: "p1" is a
         // list match that names its eligibility list, "p2" has nothing but its type.
         const auto list = attestations.at("p1").AsAny();
         ASSERT_EQ(list.kind(), BetaUserProfilePolicyAttestationUnion::Kind::kList);
         EXPECT_EQ(*list.Get<BetaUserProfilePolicyAttestationListMatch>()->EligibilityListID(),
                   "elst_1");
         // "unspecified" is a kind the client knows. It differs from kNone, which is what a type
         // text without a variant gives.
         EXPECT_EQ(attestations.at("p2").AsAny().kind(),
                   BetaUserProfilePolicyAttestationUnion::Kind::kUnspecified);
         const auto restriction = p.EnforcementActions()->front().AsAny();
         ASSERT_EQ(restriction.kind(), BetaUserProfileEnforcementActionUnion::Kind::kRestriction);
         EXPECT_EQ(*restriction.Get<BetaUserProfileEnforcementActionRestriction>()->Action(),
                   "appeal");
       }},
      {"eligibility list file", kOpBetaUserProfileEligibilityListServiceGet, "BetaEligibilityList",
       R"({"id":"elst_1","file":{"sha256":"ab12","size_bytes":2048}})",
       [](json::View v) {
         BetaEligibilityList l(v);
         EXPECT_EQ(*l.File()->Sha256(), "ab12");
         EXPECT_EQ(*l.File()->SizeBytes(), 2048);
       }},
      {"external key", kOpOrganizationExternalKeyServiceGet, "ExternalKey",
       R"({"id":"exk_1","attachment":{"type":"unattached"},)"
       R"("provider_config":{"type":"azure","key_name":"k","tenant_id":"t","client_id":null}})",
       [](json::View v) {
         ExternalKey key(v);
         EXPECT_EQ(key.Attachment()->AsAny().kind(), ExternalKeyAttachmentUnion::Kind::kUnattached);
         const auto config = key.ProviderConfig()->AsAny();
         ASSERT_EQ(config.kind(), ExternalKeyProviderConfigUnion::Kind::kAzure);
         const auto azure = *config.Get<AzureExternalKeyConfig>();
         // The azure variant shows three states: tenant_id is set, client_id is null and vault_uri
         // did not come. The type text alone picks the variant, so a member that is absent does
         // not keep it from being chosen.
         EXPECT_EQ(*azure.TenantID(), "t");
         EXPECT_TRUE(azure.ClientID().field.IsNull());
         EXPECT_TRUE(azure.VaultURI().field.IsMissing());
       }},
      {"beta external key role", kOpBetaOrganizationExternalKeyServiceGet, "BetaExternalKey",
       R"({"provider_config":{"type":"aws","kms_arn":"arn:k","role_arn":"arn:r"}})",
       [](json::View v) {
         // A reply with provider_config alone is enough for this check: the typed view is made
         // from a node that lacks the key's other members, such as the id.
         BetaExternalKey key(v);
         const auto config = key.ProviderConfig()->AsAny();
         ASSERT_EQ(config.kind(), BetaExternalKeyProviderConfigUnion::Kind::kAWS);
         EXPECT_EQ(*config.Get<BetaAWSExternalKeyConfig>()->RoleARN(), "arn:r");
       }},
      {"rbac role", kOpOrganizationRBACRoleServiceGet, "RBACRole",
       R"({"id":"role_1","source":{"type":"built_in"}})",
       [](json::View v) {
         EXPECT_EQ(RBACRole(v).Source()->AsAny().kind(), RBACRoleSourceUnion::Kind::kBuiltIn);
       }},
  };
  // Up to here the lambdas are just stored in their rows; handing over the table is what puts them
  // to use.
  CheckReplyCases(cases);
}

// Rows of list pages read their nested members typed too.
TEST(OrgUnionsTest, ListRowsReadTheirNestedMembersTyped) {
  // These rows are parsed straight from text and wrapped, without naming an operation. Each
  // document is a named local, so it lives to the end of the test while the views made from its
  // root are in use.
  json::Document permission = json::Document::Parse(
      R"({"resource":{"type":"connector_tool","connector_id":"c_1","tool_name":"search"}})");
  const auto resource = RBACRolePermission(permission.root()).Resource()->AsAny();
  ASSERT_EQ(resource.kind(), RBACRolePermissionResourceUnion::Kind::kConnectorTool);
  EXPECT_EQ(*resource.Get<RBACConnectorToolPermissionResource>()->ToolName(), "search");

  json::Document cost = json::Document::Parse(
      R"({"cost":{"amount":"12.5","requests":3},"group":{"actor":{"type":"federated_actor",)"
      R"("subject":"ci","provider":{"type":"gcp","project_number":"42"}},"api_key_id":null}})");
  BetaAnalyticsCostItem item(cost.root());
  // The amount is text and is compared as text, so no rounding can come into "12.5"; requests
  // beside it is a number.
  EXPECT_EQ(*item.Cost()->Amount(), "12.5");
  EXPECT_EQ(*item.Cost()->Requests(), 3);
  EXPECT_TRUE(item.Group()->APIKeyID().field.IsNull());
  // The federated actor has a provider with a type of its own, so two unions have to be resolved
  // in turn. The actor's kind is asserted before the provider is reached through Get, and the
  // provider's kind before its project number is read.
  const auto actor = item.Group()->Actor()->AsAny();
  ASSERT_EQ(actor.kind(), BetaAnalyticsActorUnion::Kind::kFederatedActor);
  const auto provider = actor.Get<BetaAnalyticsFederatedActor>()->Provider()->AsAny();
  ASSERT_EQ(provider.kind(), BetaAnalyticsFederatedActorProviderUnion::Kind::kGCP);
  EXPECT_EQ(*provider.Get<BetaAnalyticsFederatedActorGCPProvider>()->ProjectNumber(), "42");

  json::Document bucket = json::Document::Parse(
      R"({"results":[{"model":"m-1","server_tool_use":{"web_search_requests":2}}]})");
  // The view of the bucket is a temporary that ends with this statement. The results are held in a
  // local and the document is still there, so the row can be read afterwards.
  const auto results = BetaAnalyticsUsageReportTimeBucket(bucket.root()).Results().value;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(*results[0].ServerToolUse()->WebSearchRequests(), 2);

  json::Document activity = json::Document::Parse(
      R"({"user":{"id":"user_1","type":"user"},"chat_pellar_unified_metrics":null,)"
      R"("vorune_code_metrics":{"core_metrics":{"lines_of_code":{"added_count":7}},)"
      R"("tool_actions":{"edit_tool":{"accepted_count":4}}}})");
  AnalyticsUserActivity row(activity.root());
  EXPECT_EQ(*row.User()->ID(), "user_1");
  // Null and missing are told apart for whole objects too: these metrics came as null, while
  // write_tool, checked at the end, did not come at all.
  EXPECT_TRUE(row.ChatPellarUnifiedMetrics().field.IsNull());
  const auto code = *row.VoruneCodeMetrics();
  EXPECT_EQ(*code.CoreMetrics()->LinesOfCode()->AddedCount(), 7);
  EXPECT_EQ(*code.ToolActions()->EditTool()->AcceptedCount(), 4);
  EXPECT_TRUE(code.ToolActions()->WriteTool().field.IsMissing());
}

// Members that used to read raw: plugin targets, managed-settings states, rate-limit groups
// and values, marketplace findings and the message of a compliance review.
TEST(OrgUnionsTest, FormerlyRawMembersReadTyped) {
  json::Document setting = json::Document::Parse(
      R"({"plugin_id":"p_1","target":{"type":"rbac_group","rbac_group_id":"rbac_group_1"}})");
  // A setting and a deleted setting have separate target unions, so both are tested, the first
  // with a group as its target and the second with a member.
  const auto target = BetaPluginInstallationSetting(setting.root()).Target()->AsAny();
  ASSERT_EQ(target.kind(), BetaPluginInstallationSettingTargetUnion::Kind::kRBACGroup);
  EXPECT_EQ(*target.Get<BetaPluginTargetRBACGroup>()->RBACGroupID(), "rbac_group_1");
  json::Document removed =
      json::Document::Parse(R"({"target":{"type":"organization_member","user_id":"user_1"}})");
  EXPECT_EQ(BetaDeletedPluginInstallationSetting(removed.root()).Target()->AsAny().kind(),
            BetaDeletedPluginInstallationSettingTargetUnion::Kind::kOrganizationMember);

  json::Document config = json::Document::Parse(R"({"mode":{"type":"rbac_groups"}})");
  EXPECT_EQ(BetaVoruneCodeManagedSettingsConfiguration(config.root()).Mode()->AsAny().kind(),
            BetaVoruneCodeManagedSettingsModeUnion::Kind::kRBACGroups);
  json::Document group = json::Document::Parse(R"({"rbac_group_status":{"type":"deleted"}})");
  EXPECT_EQ(
      BetaVoruneCodeRBACGroupManagedSettingsSummary(group.root()).RBACGroupStatus()->AsAny().kind(),
      BetaVoruneCodeRBACGroupStatusUnion::Kind::kDeleted);

  json::Document limit =
      json::Document::Parse(R"({"group":{"type":"model_group","id":"g_1","display_name":"Large"},)"
                            R"("limits":[{"type":"tokens_per_minute","value":10,"org_limit":20,)"
                            R"("source":{"type":"organization"}}]})");
  WorkspaceRateLimit workspace(limit.root());
  // The workspace's union gives a variant named after the organization,
  // OrganizationRateLimitModelGroup, so a change to that type reaches workspace limits as well.
  const auto model_group = workspace.Group()->AsAny();
  ASSERT_EQ(model_group.kind(), WorkspaceRateLimitGroupUnion::Kind::kModelGroup);
  EXPECT_EQ(*model_group.Get<OrganizationRateLimitModelGroup>()->DisplayName(), "Large");
  const auto values = workspace.Limits().value;
  ASSERT_EQ(values.size(), 1u);
  // The entry holds 10 as its value and 20 as the organization's limit; as the numbers differ, an
  // accessor that read the wrong one would fail here.
  EXPECT_EQ(*values[0].OrgLimit(), 20);
  EXPECT_EQ(values[0].Source()->AsAny().kind(),
            WorkspaceRateLimitValueSourceUnion::Kind::kOrganization);
  json::Document beta_limit = json::Document::Parse(R"({"group":{"type":"batch","id":"b"}})");
  EXPECT_EQ(BetaOrganizationRateLimit(beta_limit.root()).Group()->AsAny().kind(),
            BetaOrganizationRateLimitGroupUnion::Kind::kBatch);

  json::Document report = json::Document::Parse(
      R"({"plugin_errors":[{"name":"a","error":"bad","error_code":"E1"}],)"
      R"("plugin_warnings":[{"name":"b","warnings":[{"error_code":"W1","message":"m"}]}]})");
  BetaPluginMarketplaceValidationReport validation(report.root());
  EXPECT_EQ(*validation.PluginErrors()->at(0).ErrorCode(), "E1");
  // Warnings lie one level deeper than errors: an error entry holds its code itself, while a
  // warning entry holds a list whose entries carry the code and the message.
  EXPECT_EQ(*validation.PluginWarnings()->at(0).Warnings()->at(0).Message(), "m");

  json::Document content = json::Document::Parse(
      R"({"type":"create_message","request":{"model":"m"},)"
      R"("response":{"id":"msg_1","type":"message","usage":{"output_tokens":3}}})");
  // The node is wrapped in the variant's type directly, so no kind is chosen here. Unlike the
  // request, which the review item row reads as raw nodes, the response is typed down to its usage
  // numbers.
  BetaComplianceReviewCreateMessageContent message(content.root());
  EXPECT_EQ(*message.Response()->ID(), "msg_1");
  EXPECT_EQ(*message.Response()->Usage()->OutputTokens(), 3);

  json::Document usage =
      json::Document::Parse(R"({"cache_creation":{"ephemeral_5m_input_tokens":4}})");
  EXPECT_EQ(*BetaAnalyticsUsageMetrics(usage.root()).CacheCreation()->Ephemeral5mInputTokens(), 4);
}

// A kind the client does not know: no variant, the node stays whole for the caller.
TEST(OrgUnionsTest, UnknownKindsGiveNoVariantAndKeepTheirNode) {
  struct Case {
    std::string_view name;
    std::string_view reply;
    // Each row answers whether its own union found a variant, so rows with different unions fit in
    // one table. The result of AsAny is turned into that answer by the written-out bool().
    std::function<bool(json::View)> has_variant;
  };
  // Known kinds belong to a union, not to the client as a whole: federated_actor gives a variant
  // in BetaAnalyticsActorUnion above, but none in BetaComplianceReviewActorUnion. A node with no
  // type at all is treated like one of an unknown kind. When a union learns one of the kinds
  // below, its row needs another text.
  const Case cases[] = {
      {"api key scope", R"({"type":"project","project_id":"p_1"})",
       [](json::View v) { return bool(APIKeyScopeUnion(v).AsAny()); }},
      {"missing discriminator", R"({"workspace_id":"wrkspc_1"})",
       [](json::View v) { return bool(APIKeyScopeUnion(v).AsAny()); }},
      {"spend scope", R"({"type":"team","team_id":"t_1"})",
       [](json::View v) { return bool(SpendLimitScopeUnion(v).AsAny()); }},
      {"telemetry reason", R"({"type":"quota"})",
       [](json::View v) { return bool(BetaTelemetryDestinationDisabledReasonUnion(v).AsAny()); }},
      {"review actor", R"({"type":"federated_actor","subject":"s"})",
       [](json::View v) { return bool(BetaComplianceReviewActorUnion(v).AsAny()); }},
      {"storage region", R"({"type":"migrating"})",
       [](json::View v) { return bool(BetaGoogleManagedStorageRegionStatusUnion(v).AsAny()); }},
      {"enforcement action", R"({"type":"warning","id":"ea_1"})",
       [](json::View v) { return bool(UserProfileEnforcementActionUnion(v).AsAny()); }},
      {"plugin target", R"({"type":"team","team_id":"t_1"})",
       [](json::View v) { return bool(BetaPluginShareTargetUnion(v).AsAny()); }},
      {"rate limit group", R"({"type":"embeddings","id":"e"})",
       [](json::View v) { return bool(OrganizationRateLimitGroupUnion(v).AsAny()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Document doc = json::Document::Parse(std::string(c.reply));
    EXPECT_FALSE(c.has_variant(doc.root()));
    // The raw text has to match the reply character for character, so members that belong to no
    // known variant, such as team_id, are still there for the caller to read.
    EXPECT_EQ(doc.root().RawJSON(), c.reply);
  }
}

}  // namespace
}  // namespace kiv::api
