// Typed replies of the organization and user-profile calls: each call's row names the record
// its reply decodes as, the record reads the members the service sends, and records that carry
// a link or a credential never show it in their printed form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include <kiv/api/ops.h>
#include <kiv/api/organization_records.h>
#include <kiv/api/paged_items.h>
#include <kiv/api/user_profiles.h>
#include <kiv/api/user_profiles_cmd.h>
#include <kiv/json/document.h>

#include "reply_cases.h"

namespace kiv::api {
namespace {

using testing::CheckReplyCases;
using testing::kStamp;
using testing::Printed;
using testing::ReplyCase;

// Each case gives a row, the name of its reply record, a sample body and a check that builds the
// record from the view. The record appears twice, as text for the row and as a C++ type in the
// check, so renaming one means changing both.
TEST(OrgRecordsTest, RepliesDecodeAsTheRecordTheirRowNames) {
  const ReplyCase cases[] = {
      {"organization", kOpOrganizationServiceGet, "OrganizationInfo",
       R"({"id":"org-1","name":"Acme","type":"organization"})",
       [](json::View v) {
         OrganizationInfo org(v);
         EXPECT_EQ(*org.ID(), "org-1");
         EXPECT_EQ(*org.Name(), "Acme");
         // The three members in the body are all known to the record, so none may be left over as
         // an extra. Dropping one of them from the record would show up here.
         EXPECT_TRUE(org.ExtraFields().empty());
       }},
      {"external key validation", kOpOrganizationExternalKeyServiceValidate,
       "OrganizationExternalKeyValidateResponse",
       R"({"error":"access denied","status":"failed","type":"external_key_validation"})",
       [](json::View v) {
         // A failed validation is still an ordinary reply: the reason and the status are members
         // of the record and are read like any others.
         OrganizationExternalKeyValidateResponse r(v);
         EXPECT_EQ(*r.Error(), "access denied");
         EXPECT_EQ(*r.Status(), "failed");
       }},
      {"rule workspace removal", kOpOrganizationFederationRuleWorkspaceServiceRemove,
       "OrganizationFederationRuleWorkspaceRemoveResponse",
       R"({"federation_rule_id":"fr_1","workspace_id":"ws_1","type":"federation_rule_workspace_deleted"})",
       [](json::View v) {
         // The removal reply has no id of its own; it names both sides of the link that was
         // removed, and each accessor must read its own key.
         OrganizationFederationRuleWorkspaceRemoveResponse r(v);
         EXPECT_EQ(*r.FederationRuleID(), "fr_1");
         EXPECT_EQ(*r.WorkspaceID(), "ws_1");
       }},
      {"group member removal", kOpBetaOrganizationRBACGroupMemberServiceRemove,
       "BetaDeletedRBACGroupMember",
       R"({"rbac_group_id":"rbac_group_1","user_id":"user_1","type":"rbac_group_member_deleted"})",
       [](json::View v) {
         BetaDeletedRBACGroupMember r(v);
         EXPECT_EQ(*r.RBACGroupID(), "rbac_group_1");
         EXPECT_EQ(*r.UserID(), "user_1");
       }},
      // The approval carries the limit it produced as a typed nested record.
      {"increase approval", kOpBetaOrganizationSpendLimitIncreaseRequestServiceApprove,
       "BetaOrganizationSpendLimitIncreaseRequestApproveResponse",
       R"({"id":"slir_1","created_at":"2026-01-02T03:04:05Z","status":"approved",)"
       R"("spend_limit":{"id":"sl_1"},"type":"spend_limit_increase_request"})",
       [](json::View v) {
         BetaOrganizationSpendLimitIncreaseRequestApproveResponse r(v);
         EXPECT_EQ(*r.ID(), "slir_1");
         // The time is compared as seconds since the epoch, not as text. 2026-01-02T03:04:05Z is
         // 1767323045, and the sample bodies with a timestamp use the same moment so that one
         // constant serves them.
         EXPECT_EQ(r.CreatedAt()->UnixSeconds(), kStamp);
         EXPECT_EQ(*r.Status(), "approved");
         // Reads through the nested record: the limit's id "sl_1" is distinct from the request's
         // own id "slir_1", so mixing up the two levels would fail.
         EXPECT_EQ(*r.SpendLimit()->ID(), "sl_1");
       }},
      // A review item recorded without a profile sends user_profile_id as null.
      {"review item", kOpBetaComplianceReviewItemServiceGet, "BetaComplianceReviewItem",
       R"({"id":"msg_1","organization_id":"org-1","user_profile_id":null,"workspace_id":"ws_1",)"
       R"("content_expires_at":"2026-01-02T03:04:05Z","type":"compliance_review_item"})",
       [](json::View v) {
         BetaComplianceReviewItem r(v);
         EXPECT_EQ(*r.ID(), "msg_1");
         // An explicit null is visible on the field itself. Dereferencing the member would not
         // tell it from one that was absent.
         EXPECT_TRUE(r.UserProfileID().field.IsNull());
         EXPECT_EQ(r.ContentExpiresAt()->UnixSeconds(), kStamp);
       }},
      {"marketplace validation", kOpBetaOrganizationPluginMarketplaceServiceValidateRepository,
       "BetaPluginMarketplaceValidationReport",
       R"({"commit_sha":"abc","valid":false,"total_plugin_count":3,"plugin_errors":[{},{}],)"
       R"("plugin_warnings":[],"ref":"main"})",
       [](json::View v) {
         BetaPluginMarketplaceValidationReport r(v);
         EXPECT_FALSE(*r.Valid());
         // Two different things share a name here. The outer Valid() is the reply's "valid"
         // member, whose value is false; the second one tells whether that member was present and
         // well formed. The value alone could not show that, since false is also what an unread
         // flag might hold.
         EXPECT_TRUE(r.Valid().Valid());
         EXPECT_EQ(*r.TotalPluginCount(), 3);
         // The two empty objects count as two entries. The total of 3 in the same body is read as
         // sent and is not derived from the length of this list.
         EXPECT_EQ(r.PluginErrors()->size(), 2u);
         EXPECT_EQ(*r.Ref(), "main");
       }},
      {"managed settings", kOpBetaOrganizationVoruneCodeManagedSettingRBACGroupServiceSet,
       "BetaVoruneCodeRBACGroupManagedSettings",
       R"({"rbac_group_id":"rbac_group_1","settings":{"a":1,"b":{"c":true}},)"
       R"("updated_at":"2026-01-02T03:04:05Z"})",
       [](json::View v) {
         BetaVoruneCodeRBACGroupManagedSettings r(v);
         EXPECT_EQ(*r.RBACGroupID(), "rbac_group_1");
         // Counts top-level keys only: "a" and "b" make two, and the "c" inside "b" is not added.
         EXPECT_EQ(r.Settings()->size(), 2u);
         EXPECT_EQ(r.UpdatedAt()->UnixSeconds(), kStamp);
       }},
      {"user profile deletion", kOpUserProfileServiceDelete, "DeletedUserProfile",
       R"({"id":"uprof_1","type":"user_profile_deleted"})",
       [](json::View v) { EXPECT_EQ(*DeletedUserProfile(v).ID(), "uprof_1"); }},
      {"google data controls", kOpBetaUserProfileProviderGoogleDataControlServiceUpdate,
       "BetaGoogleManagedDataControls",
       R"({"bucket_label_value":"lbl","user_profile_id":"uprof_1","cmek":{"type":"x"}})",
       [](json::View v) {
         BetaGoogleManagedDataControls r(v);
         EXPECT_EQ(*r.BucketLabelValue(), "lbl");
         EXPECT_EQ(*r.UserProfileID(), "uprof_1");
         // Checks only that the nested object was read; its "type" is a placeholder that nothing
         // here looks at.
         EXPECT_TRUE(r.CMEK().Valid());
       }},
  };
  CheckReplyCases(cases);
}

// Every single-record call of these families names its reply type: an untyped row would hand
// library callers a bare view.
TEST(OrgRecordsTest, NoOrganizationRecordCallIsUntyped) {
  // Goes through the whole table, so a newly added row is covered without a change here.
  for (const OpSpec* op : kAllOps) {
    std::string_view path = op->path;
    // Rows are chosen by path and not by name. The user-profile prefix has no trailing slash, so
    // it also matches a path that is exactly v1/user_profiles.
    bool ours = path.starts_with("v1/organizations/") || path.starts_with("v1/user_profiles") ||
                path.starts_with("v1/compliance/");
    // Pages and binary results are skipped, since the rule concerns rows that return a single
    // record.
    if (ours && op->result == ResultKind::kRecord) {
      EXPECT_FALSE(op->result_type.empty()) << op->path;
    }
  }
}

// One body serves the three link records below. The token in the URL is an unusual string, so
// finding it in printed text can only mean that the link leaked into it.
constexpr char kLink[] = R"({"expires_at":"2026-01-02T03:04:05Z","type":"user_profile_action_url",)"
                         R"("url":"https://act.test/l1nk-t0ken"})";

TEST(OrgRecordsTest, PrintedLinksShowRedactedAndKeepTheValue) {
  // A named local, so the document stays alive for as long as the records built on its root view
  // are in use.
  json::Document doc = json::Document::Parse(kLink);
  const std::string printed[] = {
      Printed<UserProfileActionURL>(doc.root()),
      Printed<BetaUserProfileActionURL>(doc.root()),
      Printed<BetaUserProfileEnrollmentURL>(doc.root()),
  };
  for (const std::string& text : printed) {
    // Both checks are needed. Leaving the URL out of the printed form would satisfy the second
    // alone, but the reader must also see that a value was there and was hidden.
    EXPECT_NE(text.find("REDACTED"), std::string::npos) << text;
    EXPECT_EQ(text.find("l1nk-t0ken"), std::string::npos) << text;
  }
  BetaUserProfileEnrollmentURL link(doc.root());
  // Redaction is limited to the printed form. The accessor returns the full link, because the
  // caller needs it to pass it on.
  EXPECT_EQ(*link.URL(), "https://act.test/l1nk-t0ken");
  EXPECT_EQ(link.ExpiresAt()->UnixSeconds(), kStamp);
  // The raw JSON is the reply as received, token included, so code that logs a record has to use
  // the printed form and not this one.
  EXPECT_NE(std::string(link.RawJSON()).find("l1nk-t0ken"), std::string::npos);
}

}  // namespace
}  // namespace kiv::api
