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

using kiv::sdk::pagination::AutoPager;
using kiv::sdk::pagination::BasicPage;
using kiv::sdk::pagination::BidirectionalPaging;
using kiv::sdk::pagination::CursorPaging;
using kiv::sdk::pagination::IdPaging;
using kiv::sdk::pagination::ReportPaging;

// A JSON value that a member of `f`'s kind takes as valid.
std::string SampleValue(const kiv::json::FieldDesc& f) {
  if (!f.constant.empty()) return "\"" + std::string(f.constant) + "\"";
  if (!f.legal_values.empty()) return "\"" + std::string(f.legal_values.front()) + "\"";
  switch (f.kind) {
    case kiv::json::ValueKind::kBool:
      return "true";
    case kiv::json::ValueKind::kInt:
    case kiv::json::ValueKind::kUint:
      return "7";
    case kiv::json::ValueKind::kFloat:
      return "1.5";
    case kiv::json::ValueKind::kTime:
      return R"("2026-01-02T03:04:05Z")";
    case kiv::json::ValueKind::kDate:
      return R"("2026-01-02")";
    case kiv::json::ValueKind::kRecord:
    case kiv::json::ValueKind::kUnion:
    case kiv::json::ValueKind::kMap:
      return "{}";
    case kiv::json::ValueKind::kList:
      return "[]";
    case kiv::json::ValueKind::kAny:
    case kiv::json::ValueKind::kRaw:
      return R"({"k":[1]})";
    case kiv::json::ValueKind::kString:
      break;
  }
  return R"("s")";
}

std::string SampleItem(const kiv::json::TypeDesc& desc) {
  std::string out = "{";
  for (const kiv::json::FieldDesc& f : desc.fields) {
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
  const kiv::json::TypeDesc& desc = Item::Desc();
  SCOPED_TRACE(desc.name);
  const std::string item = SampleItem(desc);
  auto doc = std::make_shared<const kiv::json::Document>(kiv::json::Document::Parse(
      R"({"data":[)" + item + "]," + std::string(kLastPage<Kind>) + "}"));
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
      Check<IdPaging, kiv::api::BetaMessageBatch>,
      Check<IdPaging, kiv::api::MessageBatch>,
      Check<IdPaging, kiv::api::BetaModelInfo>,
      Check<IdPaging, kiv::api::ModelInfo>,
      Check<IdPaging, kiv::api::APIKey>,
      Check<IdPaging, kiv::api::BetaAPIKey>,
      Check<IdPaging, kiv::api::BetaOrganizationInvite>,
      Check<IdPaging, kiv::api::OrganizationInvite>,
      Check<IdPaging, kiv::api::BetaOrganizationUser>,
      Check<IdPaging, kiv::api::OrganizationUser>,
      Check<IdPaging, kiv::api::BetaOrganizationWebhookEndpoint>,
      Check<IdPaging, kiv::api::BetaWorkspace>,
      Check<IdPaging, kiv::api::Workspace>,
      Check<IdPaging, kiv::api::BetaWorkspaceMember>,
      Check<IdPaging, kiv::api::WorkspaceMember>,
      Check<CursorPaging, kiv::api::ExternalKey>,
      Check<CursorPaging, kiv::api::FederationIssuer>,
      Check<CursorPaging, kiv::api::FederationRule>,
      Check<CursorPaging, kiv::api::FederationRuleWorkspace>,
      Check<CursorPaging, kiv::api::OrganizationRateLimit>,
      Check<CursorPaging, kiv::api::RBACGroup>,
      Check<CursorPaging, kiv::api::RBACGroupMember>,
      Check<CursorPaging, kiv::api::RBACRole>,
      Check<CursorPaging, kiv::api::RBACRolePermission>,
      Check<CursorPaging, kiv::api::ServiceAccount>,
      Check<CursorPaging, kiv::api::ServiceAccountWorkspaceMember>,
      Check<CursorPaging, kiv::api::SpendLimitIncreaseRequest>,
      Check<CursorPaging, kiv::api::SpendSummary>,
      Check<CursorPaging, kiv::api::WorkspaceRateLimit>,
      Check<CursorPaging, kiv::api::BetaVoruneTagBundle>,
      Check<CursorPaging, kiv::api::BetaVoruneTagSlackChannel>,
      Check<CursorPaging, kiv::api::BetaVoruneTagSlackWorkspace>,
      Check<CursorPaging, kiv::api::BetaExternalKey>,
      Check<CursorPaging, kiv::api::BetaExternalStorage>,
      Check<CursorPaging, kiv::api::BetaPlugin>,
      Check<CursorPaging, kiv::api::BetaOrganizationRateLimit>,
      Check<CursorPaging, kiv::api::BetaRBACGroup>,
      Check<CursorPaging, kiv::api::BetaRBACGroupMember>,
      Check<CursorPaging, kiv::api::BetaRBACRole>,
      Check<CursorPaging, kiv::api::BetaRBACRolePermission>,
      Check<CursorPaging, kiv::api::BetaServiceAccount>,
      Check<CursorPaging, kiv::api::BetaServiceAccountWorkspaceMember>,
      Check<CursorPaging, kiv::api::BetaSpendLimitIncreaseRequest>,
      Check<CursorPaging, kiv::api::BetaSpendLimit>,
      Check<CursorPaging, kiv::api::BetaTelemetryDestination>,
      Check<CursorPaging, kiv::api::BetaTelemetryDestinationWorkspace>,
      Check<CursorPaging, kiv::api::BetaWorkspaceRateLimit>,
      Check<CursorPaging, kiv::api::AnalyticsConnectorActivity>,
      Check<CursorPaging, kiv::api::AnalyticsSkillActivity>,
      Check<CursorPaging, kiv::api::AnalyticsUserActivity>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsAgent>,
      Check<CursorPaging, kiv::api::BetaComplianceReviewCase>,
      Check<CursorPaging, kiv::api::BetaComplianceReviewNotice>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsDeploymentRun>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsDeployment>,
      Check<CursorPaging, kiv::api::BetaDream>,
      Check<CursorPaging, kiv::api::BetaFileMetadata>,
      Check<CursorPaging, kiv::api::FileMetadata>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsBedrockMemoryStoreListItem>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsMemoryStore>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsBedrockMemoryVersion>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsMemoryVersion>,
      Check<CursorPaging, kiv::api::BetaSkill>,
      Check<CursorPaging, kiv::api::Skill>,
      Check<CursorPaging, kiv::api::BetaSkillVersion>,
      Check<CursorPaging, kiv::api::SkillVersion>,
      Check<CursorPaging, kiv::api::BetaUserProfile>,
      Check<CursorPaging, kiv::api::UserProfile>,
      Check<CursorPaging, kiv::api::BetaEligibilityList>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsVault>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsCredential>,
      Check<BidirectionalPaging, kiv::api::BetaManagedAgentsBedrockSessionListItem>,
      Check<ReportPaging, kiv::api::BetaAnalyticsCostItem>,
      Check<ReportPaging, kiv::api::BetaAnalyticsUsageItem>,
      Check<ReportPaging, kiv::api::BetaAnalyticsUsageUsersItem>,
      Check<ReportPaging, kiv::api::BetaAnalyticsCostReportTimeBucket>,
      Check<ReportPaging, kiv::api::BetaAnalyticsUsageReportTimeBucket>,
      Check<ReportPaging, kiv::api::BetaAnalyticsCostUsersItem>,
      Check<BidirectionalPaging, kiv::api::BetaManagedAgentsSession>,
      Check<CursorPaging, kiv::api::AnalyticsSingleDayActivitySummary>,
      Check<CursorPaging, kiv::api::BetaAnalyticsSingleDayActivitySummary>,
      Check<CursorPaging, kiv::api::BetaAnalyticsUserActivity>,
      Check<CursorPaging, kiv::api::AnalyticsProjectActivity>,
      Check<CursorPaging, kiv::api::BetaAnalyticsProjectActivity>,
      Check<CursorPaging, kiv::api::BetaAnalyticsSessionProjectActivity>,
      Check<CursorPaging, kiv::api::BetaAnalyticsConnectorActivity>,
      Check<CursorPaging, kiv::api::AnalyticsPluginActivity>,
      Check<CursorPaging, kiv::api::BetaAnalyticsPluginActivity>,
      Check<CursorPaging, kiv::api::BetaAnalyticsSkillActivity>,
      Check<CursorPaging, kiv::api::AnalyticsArtifactActivity>,
      Check<CursorPaging, kiv::api::BetaAnalyticsArtifactActivity>,
      Check<CursorPaging, kiv::api::BetaFederationIssuer>,
      Check<CursorPaging, kiv::api::BetaFederationRule>,
      Check<CursorPaging, kiv::api::BetaFederationRuleWorkspace>,
      Check<CursorPaging, kiv::api::BetaVoruneCodeRBACGroupManagedSettingsSummary>,
      Check<CursorPaging, kiv::api::BetaVoruneTagBundleTargetUnion>,
      Check<CursorPaging, kiv::api::BetaPluginMarketplace>,
      Check<CursorPaging, kiv::api::BetaPluginInstallationSetting>,
      Check<CursorPaging, kiv::api::BetaPluginShare>,
      Check<CursorPaging, kiv::api::BetaPluginVersion>,
      Check<CursorPaging, kiv::api::BetaSpendSummary>,
      Check<CursorPaging, kiv::api::BetaEnvironment>,
      Check<CursorPaging, kiv::api::BetaSelfHostedWork>,
      Check<CursorPaging, kiv::api::BetaTunnel>,
      Check<CursorPaging, kiv::api::BetaTunnelCertificate>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsBedrockAgentListItem>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsSessionThread>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsBedrockSessionThread>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsSessionResourceUnion>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsMemoryListItemUnion>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsSessionEventUnion>,
      Check<CursorPaging, kiv::api::BetaManagedAgentsBedrockSessionEventUnion>,
  };
  for (const auto& check : cases) check();
}

// The generic check above proves the keys; these read typed members back.
TEST(PagedItemsTest, TypedMembersReadTheirValues) {
  kiv::json::Document doc = kiv::json::Document::Parse(
      R"({"id":"drm_1","created_at":"2026-03-04T05:06:07+02:00","status":"running",)"
      R"("type":"dream","usage":{"input_tokens":3},"outputs":[{"memory_store_id":"m"}],)"
      R"("extra":null})");
  kiv::api::BetaDream dream(doc.root());
  EXPECT_EQ(dream.ID().value, "drm_1");
  EXPECT_EQ(kiv::base::FormatRfc3339(dream.CreatedAt().value), "2026-03-04T05:06:07+02:00");
  EXPECT_EQ(dream.Type().value, "dream");
  EXPECT_EQ(dream.Usage().value.InputTokens().value, 3);
  EXPECT_TRUE(dream.Outputs().field.Valid());
  EXPECT_FALSE(dream.EndedAt().field.Valid());
  ASSERT_EQ(dream.ExtraFields().size(), 1u);
  EXPECT_EQ(dream.ExtraFields().at("extra").Raw(), "null");

  kiv::json::Document key = kiv::json::Document::Parse(
      R"({"id":"k","type":"not_api_key","expires_at":null,"created_at":"yesterday"})");
  kiv::api::APIKey api_key(key.root());
  // A constant member keeps what the service sent.
  EXPECT_EQ(api_key.Type().value, "not_api_key");
  EXPECT_EQ(api_key.ExpiresAt().field.Raw(), "null");
  EXPECT_FALSE(api_key.ExpiresAt().field.Valid());
  EXPECT_FALSE(api_key.CreatedAt().field.Valid());
}

// A union item is handed out whole: the pager's copy still picks the variant the element holds.
TEST(PagedItemsTest, UnionItemsKeepTheirVariant) {
  auto doc = std::make_shared<const kiv::json::Document>(kiv::json::Document::Parse(
      R"({"data":[{"id":"btgt_1","type":"slack_workspace","slack_workspace_id":"slws_1"},)"
      R"({"id":"btgt_2","type":"Slack_Channel","slack_channel_id":"slch_2"}],"next_page":null})"));
  BasicPage<CursorPaging, kiv::api::BetaVoruneTagBundleTargetUnion> page(doc);
  AutoPager<BasicPage<CursorPaging, kiv::api::BetaVoruneTagBundleTargetUnion>> pager(page,
                                                                                     std::nullopt);

  ASSERT_TRUE(pager.Next());
  auto first = pager.Current()->AsAny().Get<kiv::api::BetaVoruneTagSlackWorkspaceBundleTarget>();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->SlackWorkspaceID().value, "slws_1");
  // The discriminator is compared exactly: another spelling picks no variant, yet the flat
  // members still read.
  ASSERT_TRUE(pager.Next());
  EXPECT_EQ(pager.Current()->AsAny().kind(), kiv::api::BetaVoruneTagBundleTargetUnion::Kind::kNone);
  EXPECT_EQ(pager.Current()->SlackChannelID().value, "slch_2");
  EXPECT_FALSE(pager.Next());
  EXPECT_FALSE(pager.Err());
}

}  // namespace
