// Every paged item type that the description declares, as the typed item of its page kind: a
// sample element with a value for each declared member decodes into the item with no undeclared
// keys, the page and auto-pager hand it out as the element's own text, and an auto-pager that has
// delivered nothing gives the empty item.
#include "api/paged_items.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/batches.h"
#include "api/deployments.h"
#include "api/files.h"
#include "api/models.h"
#include "api/organization_reporting.h"
#include "api/session_events.h"
#include "api/skills.h"
#include "json/document.h"
#include "json/type_desc.h"
#include "sdk/pagination/auto_pager.h"
#include "sdk/pagination/page.h"

namespace {

using sdk::pagination::AutoPager;
using sdk::pagination::BasicPage;
using sdk::pagination::BidirectionalPaging;
using sdk::pagination::CursorPaging;
using sdk::pagination::IdPaging;
using sdk::pagination::ReportPaging;

// A JSON value that a member of `f`'s kind takes as valid.
std::string SampleValue(const json::FieldDesc& f) {
  if (!f.constant.empty()) return "\"" + std::string(f.constant) + "\"";
  if (!f.legal_values.empty()) return "\"" + std::string(f.legal_values.front()) + "\"";
  switch (f.kind) {
    case json::ValueKind::kBool:
      return "true";
    case json::ValueKind::kInt:
    case json::ValueKind::kUint:
      return "7";
    case json::ValueKind::kFloat:
      return "1.5";
    case json::ValueKind::kTime:
      return R"("2026-01-02T03:04:05Z")";
    case json::ValueKind::kDate:
      return R"("2026-01-02")";
    case json::ValueKind::kRecord:
    case json::ValueKind::kUnion:
    case json::ValueKind::kMap:
      return "{}";
    case json::ValueKind::kList:
      return "[]";
    case json::ValueKind::kAny:
    case json::ValueKind::kRaw:
      return R"({"k":[1]})";
    case json::ValueKind::kString:
      break;
  }
  return R"("s")";
}

std::string SampleItem(const json::TypeDesc& desc) {
  std::string out = "{";
  for (const json::FieldDesc& f : desc.fields) {
    if (out.size() > 1) out += ',';
    out += "\"" + std::string(f.key) + "\":" + SampleValue(f);
  }
  return out + "}";
}

// The paging members that end the list after this page, per kind.
template <class Kind>
constexpr std::string_view kLastPage = R"("next_page":null)";
template <>
constexpr std::string_view kLastPage<IdPaging> = R"("has_more":false,"first_id":"a","last_id":"b")";

template <class Kind, class Item>
void Check() {
  const json::TypeDesc& desc = Item::Desc();
  SCOPED_TRACE(desc.name);
  const std::string item = SampleItem(desc);
  auto doc = std::make_shared<const json::Document>(
      json::Document::Parse(R"({"data":[)" + item + "]," + std::string(kLastPage<Kind>) + "}"));
  BasicPage<Kind, Item> page(doc);
  ASSERT_TRUE(page.DataField().Valid());
  ASSERT_EQ(page.Data().size(), 1u);
  const Item& decoded = page.Data().front();
  EXPECT_EQ(decoded.RawJSON(), item);
  // Every key of the sample is a declared member of the item (unions keep no undeclared keys).
  if constexpr (requires { decoded.ExtraFields(); }) {
    EXPECT_TRUE(decoded.ExtraFields().empty());
  }

  AutoPager<BasicPage<Kind, Item>> pager(page, std::nullopt);
  EXPECT_EQ(pager.Current().RawJSON(), "");
  if constexpr (requires { decoded.ExtraFields(); }) {
    EXPECT_TRUE(pager.Current()->ExtraFields().empty());
  }
  ASSERT_TRUE(pager.Next());
  EXPECT_EQ(pager.Current().RawJSON(), item);
  EXPECT_EQ(pager.Index(), 1);
  // The page says it is the last one, so no request is needed (and none can be made).
  EXPECT_FALSE(pager.Next());
  EXPECT_FALSE(pager.Err());
  EXPECT_EQ(pager.Current().RawJSON(), item);
}

TEST(PagedItemsTest, EveryItemTypeDecodesASampleOfItsMembers) {
  const std::function<void()> cases[] = {
      Check<IdPaging, api::BetaMessageBatch>,
      Check<IdPaging, api::MessageBatch>,
      Check<IdPaging, api::BetaModelInfo>,
      Check<IdPaging, api::ModelInfo>,
      Check<IdPaging, api::APIKey>,
      Check<IdPaging, api::BetaAPIKey>,
      Check<IdPaging, api::BetaOrganizationInvite>,
      Check<IdPaging, api::OrganizationInvite>,
      Check<IdPaging, api::BetaOrganizationUser>,
      Check<IdPaging, api::OrganizationUser>,
      Check<IdPaging, api::BetaOrganizationWebhookEndpoint>,
      Check<IdPaging, api::BetaWorkspace>,
      Check<IdPaging, api::Workspace>,
      Check<IdPaging, api::BetaWorkspaceMember>,
      Check<IdPaging, api::WorkspaceMember>,
      Check<CursorPaging, api::ExternalKey>,
      Check<CursorPaging, api::FederationIssuer>,
      Check<CursorPaging, api::FederationRule>,
      Check<CursorPaging, api::FederationRuleWorkspace>,
      Check<CursorPaging, api::OrganizationRateLimit>,
      Check<CursorPaging, api::RBACGroup>,
      Check<CursorPaging, api::RBACGroupMember>,
      Check<CursorPaging, api::RBACRole>,
      Check<CursorPaging, api::RBACRolePermission>,
      Check<CursorPaging, api::ServiceAccount>,
      Check<CursorPaging, api::ServiceAccountWorkspaceMember>,
      Check<CursorPaging, api::SpendLimitIncreaseRequest>,
      Check<CursorPaging, api::SpendSummary>,
      Check<CursorPaging, api::WorkspaceRateLimit>,
      Check<CursorPaging, api::BetaVoruneTagBundle>,
      Check<CursorPaging, api::BetaVoruneTagSlackChannel>,
      Check<CursorPaging, api::BetaVoruneTagSlackWorkspace>,
      Check<CursorPaging, api::BetaExternalKey>,
      Check<CursorPaging, api::BetaExternalStorage>,
      Check<CursorPaging, api::BetaPlugin>,
      Check<CursorPaging, api::BetaOrganizationRateLimit>,
      Check<CursorPaging, api::BetaRBACGroup>,
      Check<CursorPaging, api::BetaRBACGroupMember>,
      Check<CursorPaging, api::BetaRBACRole>,
      Check<CursorPaging, api::BetaRBACRolePermission>,
      Check<CursorPaging, api::BetaServiceAccount>,
      Check<CursorPaging, api::BetaServiceAccountWorkspaceMember>,
      Check<CursorPaging, api::BetaSpendLimitIncreaseRequest>,
      Check<CursorPaging, api::BetaSpendLimit>,
      Check<CursorPaging, api::BetaTelemetryDestination>,
      Check<CursorPaging, api::BetaTelemetryDestinationWorkspace>,
      Check<CursorPaging, api::BetaWorkspaceRateLimit>,
      Check<CursorPaging, api::AnalyticsConnectorActivity>,
      Check<CursorPaging, api::AnalyticsSkillActivity>,
      Check<CursorPaging, api::AnalyticsUserActivity>,
      Check<CursorPaging, api::BetaManagedAgentsAgent>,
      Check<CursorPaging, api::BetaComplianceReviewCase>,
      Check<CursorPaging, api::BetaComplianceReviewNotice>,
      Check<CursorPaging, api::BetaManagedAgentsDeploymentRun>,
      Check<CursorPaging, api::BetaManagedAgentsDeployment>,
      Check<CursorPaging, api::BetaDream>,
      Check<CursorPaging, api::BetaFileMetadata>,
      Check<CursorPaging, api::FileMetadata>,
      Check<CursorPaging, api::BetaManagedAgentsBedrockMemoryStoreListItem>,
      Check<CursorPaging, api::BetaManagedAgentsMemoryStore>,
      Check<CursorPaging, api::BetaManagedAgentsBedrockMemoryVersion>,
      Check<CursorPaging, api::BetaManagedAgentsMemoryVersion>,
      Check<CursorPaging, api::BetaSkill>,
      Check<CursorPaging, api::Skill>,
      Check<CursorPaging, api::BetaSkillVersion>,
      Check<CursorPaging, api::SkillVersion>,
      Check<CursorPaging, api::BetaUserProfile>,
      Check<CursorPaging, api::UserProfile>,
      Check<CursorPaging, api::BetaEligibilityList>,
      Check<CursorPaging, api::BetaManagedAgentsVault>,
      Check<CursorPaging, api::BetaManagedAgentsCredential>,
      Check<BidirectionalPaging, api::BetaManagedAgentsBedrockSessionListItem>,
      Check<ReportPaging, api::BetaAnalyticsCostItem>,
      Check<ReportPaging, api::BetaAnalyticsUsageItem>,
      Check<ReportPaging, api::BetaAnalyticsUsageUsersItem>,
      Check<ReportPaging, api::BetaAnalyticsCostReportTimeBucket>,
      Check<ReportPaging, api::BetaAnalyticsUsageReportTimeBucket>,
      Check<ReportPaging, api::BetaAnalyticsCostUsersItem>,
      Check<BidirectionalPaging, api::BetaManagedAgentsSession>,
      Check<CursorPaging, api::AnalyticsSingleDayActivitySummary>,
      Check<CursorPaging, api::BetaAnalyticsSingleDayActivitySummary>,
      Check<CursorPaging, api::BetaAnalyticsUserActivity>,
      Check<CursorPaging, api::AnalyticsProjectActivity>,
      Check<CursorPaging, api::BetaAnalyticsProjectActivity>,
      Check<CursorPaging, api::BetaAnalyticsSessionProjectActivity>,
      Check<CursorPaging, api::BetaAnalyticsConnectorActivity>,
      Check<CursorPaging, api::AnalyticsPluginActivity>,
      Check<CursorPaging, api::BetaAnalyticsPluginActivity>,
      Check<CursorPaging, api::BetaAnalyticsSkillActivity>,
      Check<CursorPaging, api::AnalyticsArtifactActivity>,
      Check<CursorPaging, api::BetaAnalyticsArtifactActivity>,
      Check<CursorPaging, api::BetaFederationIssuer>,
      Check<CursorPaging, api::BetaFederationRule>,
      Check<CursorPaging, api::BetaFederationRuleWorkspace>,
      Check<CursorPaging, api::BetaVoruneCodeRBACGroupManagedSettingsSummary>,
      Check<CursorPaging, api::BetaVoruneTagBundleTargetUnion>,
      Check<CursorPaging, api::BetaPluginMarketplace>,
      Check<CursorPaging, api::BetaPluginInstallationSetting>,
      Check<CursorPaging, api::BetaPluginShare>,
      Check<CursorPaging, api::BetaPluginVersion>,
      Check<CursorPaging, api::BetaSpendSummary>,
      Check<CursorPaging, api::BetaEnvironment>,
      Check<CursorPaging, api::BetaSelfHostedWork>,
      Check<CursorPaging, api::BetaTunnel>,
      Check<CursorPaging, api::BetaTunnelCertificate>,
      Check<CursorPaging, api::BetaManagedAgentsBedrockAgentListItem>,
      Check<CursorPaging, api::BetaManagedAgentsSessionThread>,
      Check<CursorPaging, api::BetaManagedAgentsBedrockSessionThread>,
      Check<CursorPaging, api::BetaManagedAgentsSessionResourceUnion>,
      Check<CursorPaging, api::BetaManagedAgentsMemoryListItemUnion>,
      Check<CursorPaging, api::BetaManagedAgentsSessionEventUnion>,
      Check<CursorPaging, api::BetaManagedAgentsBedrockSessionEventUnion>,
  };
  for (const auto& check : cases) check();
}

// The generic check above proves the keys; these read typed members back.
TEST(PagedItemsTest, TypedMembersReadTheirValues) {
  json::Document doc = json::Document::Parse(
      R"({"id":"drm_1","created_at":"2026-03-04T05:06:07+02:00","status":"running",)"
      R"("type":"dream","usage":{"input_tokens":3},"outputs":[{"memory_store_id":"m"}],)"
      R"("extra":null})");
  api::BetaDream dream(doc.root());
  EXPECT_EQ(dream.ID().value, "drm_1");
  EXPECT_EQ(base::FormatRfc3339(dream.CreatedAt().value), "2026-03-04T05:06:07+02:00");
  EXPECT_EQ(dream.Type().value, "dream");
  EXPECT_EQ(dream.Usage().value.InputTokens().value, 3);
  EXPECT_TRUE(dream.Outputs().field.Valid());
  EXPECT_FALSE(dream.EndedAt().field.Valid());
  ASSERT_EQ(dream.ExtraFields().size(), 1u);
  EXPECT_EQ(dream.ExtraFields().at("extra").Raw(), "null");

  json::Document key = json::Document::Parse(
      R"({"id":"k","type":"not_api_key","expires_at":null,"created_at":"yesterday"})");
  api::APIKey api_key(key.root());
  // A constant member keeps what the service sent.
  EXPECT_EQ(api_key.Type().value, "not_api_key");
  EXPECT_EQ(api_key.ExpiresAt().field.Raw(), "null");
  EXPECT_FALSE(api_key.ExpiresAt().field.Valid());
  EXPECT_FALSE(api_key.CreatedAt().field.Valid());
}

// A union item is handed out whole: the pager's copy still picks the variant the element holds.
TEST(PagedItemsTest, UnionItemsKeepTheirVariant) {
  auto doc = std::make_shared<const json::Document>(json::Document::Parse(
      R"({"data":[{"id":"btgt_1","type":"slack_workspace","slack_workspace_id":"slws_1"},)"
      R"({"id":"btgt_2","type":"Slack_Channel","slack_channel_id":"slch_2"}],"next_page":null})"));
  BasicPage<CursorPaging, api::BetaVoruneTagBundleTargetUnion> page(doc);
  AutoPager<BasicPage<CursorPaging, api::BetaVoruneTagBundleTargetUnion>> pager(page, std::nullopt);

  ASSERT_TRUE(pager.Next());
  auto first = pager.Current()->AsAny().Get<api::BetaVoruneTagSlackWorkspaceBundleTarget>();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->SlackWorkspaceID().value, "slws_1");
  // The discriminator is compared exactly: another spelling picks no variant, yet the flat
  // members still read.
  ASSERT_TRUE(pager.Next());
  EXPECT_EQ(pager.Current()->AsAny().kind(), api::BetaVoruneTagBundleTargetUnion::Kind::kNone);
  EXPECT_EQ(pager.Current()->SlackChannelID().value, "slch_2");
  EXPECT_FALSE(pager.Next());
  EXPECT_FALSE(pager.Err());
}

}  // namespace
