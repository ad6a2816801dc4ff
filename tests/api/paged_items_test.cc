// Every paged item type that the description declares, as the typed item of its page kind: a
// sample element with a value for each declared member decodes into the item with no undeclared
// keys, the page and auto-pager hand it out as the element's own text, and an auto-pager that has
// delivered nothing gives the empty item.
#include "kiv/api/paged_items.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/api/batches.h>
#include <kiv/api/deployments.h>
#include <kiv/api/files.h>
#include <kiv/api/models.h>
#include <kiv/api/organization_reporting.h>
#include <kiv/api/session_events.h>
#include <kiv/api/skills.h>
#include <kiv/json/document.h>
#include <kiv/json/type_desc.h>
#include <kiv/sdk/pagination/auto_pager.h>
#include <kiv/sdk/pagination/page.h>

namespace {

using kiv::sdk::pagination::AutoPager;
using kiv::sdk::pagination::BasicPage;
using kiv::sdk::pagination::BidirectionalPaging;
using kiv::sdk::pagination::CursorPaging;
using kiv::sdk::pagination::IdPaging;
using kiv::sdk::pagination::ReportPaging;

// A JSON value that a member of `f`'s kind takes as valid.
std::string SampleValue(const kiv::json::FieldDesc& f) {
  // The order of the checks matters: a constant or enumerated member has a kind too, and the
  // switch alone would give it a generic value such as "s". The text is put between quotes without
  // escaping, so a constant or legal value must hold no quote or backslash.
  if (!f.constant.empty()) return "\"" + std::string(f.constant) + "\"";
  // The first legal value stands for the whole enumeration; the emptiness test comes first because
  // front() on an empty list is undefined.
  if (!f.legal_values.empty()) return "\"" + std::string(f.legal_values.front()) + "\"";
  switch (f.kind) {
    case kiv::json::ValueKind::kBool:
      return "true";
    case kiv::json::ValueKind::kInt:
    // Signed and unsigned integers share one sample, so it has to stay non-negative.
    case kiv::json::ValueKind::kUint:
      return "7";
    case kiv::json::ValueKind::kFloat:
      return "1.5";
    case kiv::json::ValueKind::kTime:
      // The outer parentheses delimit the raw string; the quotes inside them belong to the JSON
      // value.
      return R"("2026-01-02T03:04:05Z")";
    case kiv::json::ValueKind::kDate:
      return R"("2026-01-02")";
    case kiv::json::ValueKind::kRecord:
    case kiv::json::ValueKind::kUnion:
    case kiv::json::ValueKind::kMap:
      // An empty object is enough, since the sample does not descend into nested types. That also
      // keeps the text finite for a type that contains itself, but nested members go untested
      // here.
      return "{}";
    case kiv::json::ValueKind::kList:
      return "[]";
    case kiv::json::ValueKind::kAny:
    case kiv::json::ValueKind::kRaw:
      // A free-form member gets a nested value, so the later text comparison also covers inner
      // structure.
      return R"({"k":[1]})";
    case kiv::json::ValueKind::kString:
      // A string leaves the switch for the return after it, which also serves any kind that has no
      // case here.
      break;
  }
  return R"("s")";
}

// Writes one entry per declared field, in descriptor order and without spaces: a string "id" and
// an integer "count" give {"id":"s","count":7}. Check compares this text byte for byte with what
// the item reports, so a change of format here changes the expectation too.
std::string SampleItem(const kiv::json::TypeDesc& desc) {
  std::string out = "{";
  for (const kiv::json::FieldDesc& f : desc.fields) {
    // The length is 1 while only the opening brace is there, so the comma goes before the second
    // and later members. A type without fields gives "{}".
    if (out.size() > 1) out += ',';
    out += "\"" + std::string(f.key) + "\":" + SampleValue(f);
  }
  return out + "}";
}

// The paging members that end the list after this page, per kind.
template <class Kind>
constexpr std::string_view kLastPage = R"("next_page":null)";
// IdPaging is the one kind with its own ending here; the other kinds in the table take the null
// next_page of the primary template. A new kind that ends its list by other members needs its own
// specialization, or the second Next in Observe would not see a last page.
template <>
constexpr std::string_view kLastPage<IdPaging> = R"("has_more":false,"first_id":"a","last_id":"b")";

// What a page and an auto-pager of one item type gave for a sample element. The typed part only
// records; the checks run once over the record, so that each item type costs little to compile.
struct Observed {
  // This is a view, not a copy, so the descriptor's name must outlive the record. The texts below
  // are owned strings, because the page and pager they come from are gone by the time Check runs.
  std::string_view type_name;
  std::string item;  // the sample element
  // The flags and numbers start at values that Check rejects (false, 0, and true for second_next
  // and err), so a record that Observe left half filled cannot pass.
  bool data_valid = false;
  size_t data_size = 0;
  std::string decoded;  // the page's first item's text
  // Whether the item reports no undeclared keys: none for types without extra fields (unions
  // keep no undeclared keys).
  std::optional<bool> decoded_extra_empty, empty_item_extra_empty;
  std::string before_first;  // the auto-pager's item before any Next
  bool first_next = false;
  std::string after_first;
  int64_t index = 0;
  bool second_next = true;
  bool err = true;
  std::string after_end;
};

// A last page of one sample element of `desc`.
std::shared_ptr<const kiv::json::Document> SamplePage(const kiv::json::TypeDesc& desc,
                                                      std::string_view last_page, Observed* o) {
  // Fills the first two members of the record as a side effect; Check needs them for its trace and
  // as the expected text.
  o->type_name = desc.name;
  o->item = SampleItem(desc);
  // With the item {"id":"s"} and a cursor page, the parsed text is
  // {"data":[{"id":"s"}],"next_page":null}.
  return std::make_shared<const kiv::json::Document>(
      kiv::json::Document::Parse(R"({"data":[)" + o->item + "]," + std::string(last_page) + "}"));
}

// The signature does not depend on the template arguments, which lets all instantiations sit in
// one array of function pointers. Anything added here is compiled once per item type.
template <class Kind, class Item>
Observed Observe() {
  Observed o;
  // The call to SamplePage also writes the type name and sample into the record, so both are set
  // before the first early return.
  BasicPage<Kind, Item> page(SamplePage(Item::Desc(), kLastPage<Kind>, &o));
  o.data_valid = page.DataField().Valid();
  o.data_size = page.Data().size();
  // front() below needs an element. Returning early leaves the rest at its failing defaults, and
  // Check stops at the size.
  if (o.data_size != 1) return o;
  // This refers into the page's own data, so the page has to stay alive while it is used.
  const Item& decoded = page.Data().front();
  o.decoded = decoded.RawJSON();
  // The test is made at compile time: for an item without ExtraFields the branch is discarded, the
  // code still compiles and the optional stays empty, which Check reads as "not applicable".
  if constexpr (requires { decoded.ExtraFields(); }) {
    o.decoded_extra_empty = decoded.ExtraFields().empty();
  }

  AutoPager<BasicPage<Kind, Item>> pager(page, std::nullopt);
  // This has to be read before the first Next, as it records what the pager shows when nothing was
  // delivered.
  o.before_first = pager.Current().RawJSON();
  if constexpr (requires { decoded.ExtraFields(); }) {
    // The arrow reaches the typed item, while RawJSON above is asked of the result of Current
    // itself.
    o.empty_item_extra_empty = pager.Current()->ExtraFields().empty();
  }
  o.first_next = pager.Next();
  if (!o.first_next) return o;
  // Text and index are taken between the two Next calls, so they describe the state after exactly
  // one delivery.
  o.after_first = pager.Current().RawJSON();
  o.index = pager.Index();
  // The sample page holds one element and says it is the last, so this call meets the end of the
  // list. Err is read only afterwards, to tell a normal end from a failed one.
  o.second_next = pager.Next();
  o.err = pager.Err().has_value();
  o.after_end = pager.Current().RawJSON();
  return o;
}

// A failing ASSERT returns from this function only, so the loop in the test still goes on to the
// remaining item types. The function must return void for ASSERT to compile.
void Check(const Observed& o) {
  // All item types fail on the same source lines; the trace adds the type name to each message.
  SCOPED_TRACE(o.type_name);
  // The ASSERTs follow the early returns of Observe: past each one, the next part of the record is
  // known to be filled.
  ASSERT_TRUE(o.data_valid);
  ASSERT_EQ(o.data_size, 1u);
  EXPECT_EQ(o.decoded, o.item);
  // Every key of the sample is a declared member of the item (unions keep no undeclared keys).
  if (o.decoded_extra_empty) {
    // The enclosing test asks only whether there is an answer; the star reads it. Without the
    // star, an optional that holds false would count as true.
    EXPECT_TRUE(*o.decoded_extra_empty);
  }

  // The empty item has no text at all, not "null" or "{}".
  EXPECT_EQ(o.before_first, "");
  if (o.empty_item_extra_empty) {
    EXPECT_TRUE(*o.empty_item_extra_empty);
  }
  ASSERT_TRUE(o.first_next);
  EXPECT_EQ(o.after_first, o.item);
  // The index counts delivered items: it is 1 after the first Next, not a position that starts at
  // 0.
  EXPECT_EQ(o.index, 1);
  // The page says it is the last one, so no request is needed (and none can be made).
  EXPECT_FALSE(o.second_next);
  EXPECT_FALSE(o.err);
  // Reaching the end does not clear the current item: the last one delivered stays readable.
  EXPECT_EQ(o.after_end, o.item);
}

TEST(PagedItemsTest, EveryItemTypeDecodesASampleOfItsMembers) {
  // Each entry names an instantiation without calling it, so nothing runs until the loop below. To
  // cover a new item type, add one line with the paging kind of its list.
  Observed (*const cases[])() = {
      Observe<IdPaging, kiv::api::BetaMessageBatch>,
      Observe<IdPaging, kiv::api::MessageBatch>,
      Observe<IdPaging, kiv::api::BetaModelInfo>,
      Observe<IdPaging, kiv::api::ModelInfo>,
      Observe<IdPaging, kiv::api::APIKey>,
      Observe<IdPaging, kiv::api::BetaAPIKey>,
      Observe<IdPaging, kiv::api::BetaOrganizationInvite>,
      Observe<IdPaging, kiv::api::OrganizationInvite>,
      Observe<IdPaging, kiv::api::BetaOrganizationUser>,
      Observe<IdPaging, kiv::api::OrganizationUser>,
      Observe<IdPaging, kiv::api::BetaOrganizationWebhookEndpoint>,
      Observe<IdPaging, kiv::api::BetaWorkspace>,
      Observe<IdPaging, kiv::api::Workspace>,
      Observe<IdPaging, kiv::api::BetaWorkspaceMember>,
      Observe<IdPaging, kiv::api::WorkspaceMember>,
      Observe<CursorPaging, kiv::api::ExternalKey>,
      Observe<CursorPaging, kiv::api::FederationIssuer>,
      Observe<CursorPaging, kiv::api::FederationRule>,
      Observe<CursorPaging, kiv::api::FederationRuleWorkspace>,
      Observe<CursorPaging, kiv::api::OrganizationRateLimit>,
      Observe<CursorPaging, kiv::api::RBACGroup>,
      Observe<CursorPaging, kiv::api::RBACGroupMember>,
      Observe<CursorPaging, kiv::api::RBACRole>,
      Observe<CursorPaging, kiv::api::RBACRolePermission>,
      Observe<CursorPaging, kiv::api::ServiceAccount>,
      Observe<CursorPaging, kiv::api::ServiceAccountWorkspaceMember>,
      Observe<CursorPaging, kiv::api::SpendLimitIncreaseRequest>,
      Observe<CursorPaging, kiv::api::SpendSummary>,
      Observe<CursorPaging, kiv::api::WorkspaceRateLimit>,
      Observe<CursorPaging, kiv::api::BetaVoruneTagBundle>,
      Observe<CursorPaging, kiv::api::BetaVoruneTagSlackChannel>,
      Observe<CursorPaging, kiv::api::BetaVoruneTagSlackWorkspace>,
      Observe<CursorPaging, kiv::api::BetaExternalKey>,
      Observe<CursorPaging, kiv::api::BetaExternalStorage>,
      Observe<CursorPaging, kiv::api::BetaPlugin>,
      Observe<CursorPaging, kiv::api::BetaOrganizationRateLimit>,
      Observe<CursorPaging, kiv::api::BetaRBACGroup>,
      Observe<CursorPaging, kiv::api::BetaRBACGroupMember>,
      Observe<CursorPaging, kiv::api::BetaRBACRole>,
      Observe<CursorPaging, kiv::api::BetaRBACRolePermission>,
      Observe<CursorPaging, kiv::api::BetaServiceAccount>,
      Observe<CursorPaging, kiv::api::BetaServiceAccountWorkspaceMember>,
      Observe<CursorPaging, kiv::api::BetaSpendLimitIncreaseRequest>,
      Observe<CursorPaging, kiv::api::BetaSpendLimit>,
      Observe<CursorPaging, kiv::api::BetaTelemetryDestination>,
      Observe<CursorPaging, kiv::api::BetaTelemetryDestinationWorkspace>,
      Observe<CursorPaging, kiv::api::BetaWorkspaceRateLimit>,
      Observe<CursorPaging, kiv::api::AnalyticsConnectorActivity>,
      Observe<CursorPaging, kiv::api::AnalyticsSkillActivity>,
      Observe<CursorPaging, kiv::api::AnalyticsUserActivity>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsAgent>,
      Observe<CursorPaging, kiv::api::BetaComplianceReviewCase>,
      Observe<CursorPaging, kiv::api::BetaComplianceReviewNotice>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsDeploymentRun>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsDeployment>,
      Observe<CursorPaging, kiv::api::BetaDream>,
      Observe<CursorPaging, kiv::api::BetaFileMetadata>,
      Observe<CursorPaging, kiv::api::FileMetadata>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsBedrockMemoryStoreListItem>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsMemoryStore>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsBedrockMemoryVersion>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsMemoryVersion>,
      Observe<CursorPaging, kiv::api::BetaSkill>,
      Observe<CursorPaging, kiv::api::Skill>,
      Observe<CursorPaging, kiv::api::BetaSkillVersion>,
      Observe<CursorPaging, kiv::api::SkillVersion>,
      Observe<CursorPaging, kiv::api::BetaUserProfile>,
      Observe<CursorPaging, kiv::api::UserProfile>,
      Observe<CursorPaging, kiv::api::BetaEligibilityList>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsVault>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsCredential>,
      Observe<BidirectionalPaging, kiv::api::BetaManagedAgentsBedrockSessionListItem>,
      Observe<ReportPaging, kiv::api::BetaAnalyticsCostItem>,
      Observe<ReportPaging, kiv::api::BetaAnalyticsUsageItem>,
      Observe<ReportPaging, kiv::api::BetaAnalyticsUsageUsersItem>,
      Observe<ReportPaging, kiv::api::BetaAnalyticsCostReportTimeBucket>,
      Observe<ReportPaging, kiv::api::BetaAnalyticsUsageReportTimeBucket>,
      Observe<ReportPaging, kiv::api::BetaAnalyticsCostUsersItem>,
      Observe<BidirectionalPaging, kiv::api::BetaManagedAgentsSession>,
      Observe<CursorPaging, kiv::api::AnalyticsSingleDayActivitySummary>,
      Observe<CursorPaging, kiv::api::BetaAnalyticsSingleDayActivitySummary>,
      Observe<CursorPaging, kiv::api::BetaAnalyticsUserActivity>,
      Observe<CursorPaging, kiv::api::AnalyticsProjectActivity>,
      Observe<CursorPaging, kiv::api::BetaAnalyticsProjectActivity>,
      Observe<CursorPaging, kiv::api::BetaAnalyticsSessionProjectActivity>,
      Observe<CursorPaging, kiv::api::BetaAnalyticsConnectorActivity>,
      Observe<CursorPaging, kiv::api::AnalyticsPluginActivity>,
      Observe<CursorPaging, kiv::api::BetaAnalyticsPluginActivity>,
      Observe<CursorPaging, kiv::api::BetaAnalyticsSkillActivity>,
      Observe<CursorPaging, kiv::api::AnalyticsArtifactActivity>,
      Observe<CursorPaging, kiv::api::BetaAnalyticsArtifactActivity>,
      Observe<CursorPaging, kiv::api::BetaFederationIssuer>,
      Observe<CursorPaging, kiv::api::BetaFederationRule>,
      Observe<CursorPaging, kiv::api::BetaFederationRuleWorkspace>,
      Observe<CursorPaging, kiv::api::BetaVoruneCodeRBACGroupManagedSettingsSummary>,
      Observe<CursorPaging, kiv::api::BetaVoruneTagBundleTargetUnion>,
      Observe<CursorPaging, kiv::api::BetaPluginMarketplace>,
      Observe<CursorPaging, kiv::api::BetaPluginInstallationSetting>,
      Observe<CursorPaging, kiv::api::BetaPluginShare>,
      Observe<CursorPaging, kiv::api::BetaPluginVersion>,
      Observe<CursorPaging, kiv::api::BetaSpendSummary>,
      Observe<CursorPaging, kiv::api::BetaEnvironment>,
      Observe<CursorPaging, kiv::api::BetaSelfHostedWork>,
      Observe<CursorPaging, kiv::api::BetaTunnel>,
      Observe<CursorPaging, kiv::api::BetaTunnelCertificate>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsBedrockAgentListItem>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsSessionThread>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsBedrockSessionThread>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsSessionResourceUnion>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsMemoryListItemUnion>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsSessionEventUnion>,
      Observe<CursorPaging, kiv::api::BetaManagedAgentsBedrockSessionEventUnion>,
  };
  // Each record is checked as soon as it is made and then dropped, so only one is alive at a time.
  for (auto observe : cases) Check(observe());
}

// The generic check above proves the keys; these read typed members back.
TEST(PagedItemsTest, TypedMembersReadTheirValues) {
  // The document mixes declared members with one undeclared key, "extra", and leaves out ended_at,
  // so present, extra and absent members are read from one item.
  kiv::json::Document doc = kiv::json::Document::Parse(
      R"({"id":"drm_1","created_at":"2026-03-04T05:06:07+02:00","status":"running",)"
      R"("type":"dream","usage":{"input_tokens":3},"outputs":[{"memory_store_id":"m"}],)"
      R"("extra":null})");
  kiv::api::BetaDream dream(doc.root());
  EXPECT_EQ(dream.ID().value, "drm_1");
  // The offset survives parsing: the time comes back as 05:06:07+02:00 and is not turned into
  // 03:06:07Z.
  EXPECT_EQ(kiv::base::FormatRfc3339(dream.CreatedAt().value), "2026-03-04T05:06:07+02:00");
  EXPECT_EQ(dream.Type().value, "dream");
  EXPECT_EQ(dream.Usage().value.InputTokens().value, 3);
  EXPECT_TRUE(dream.Outputs().field.Valid());
  // An absent member can still be asked for; its field reports that it is not valid.
  EXPECT_FALSE(dream.EndedAt().field.Valid());
  // The lookup below relies on this entry, hence ASSERT. The count also shows that no declared key
  // was taken for an extra one.
  ASSERT_EQ(dream.ExtraFields().size(), 1u);
  EXPECT_EQ(dream.ExtraFields().at("extra").Raw(), "null");

  // Three members here do not fit their declaration: another constant, a null time and a text that
  // is no time. The item is still built, and each problem shows only in its own member.
  kiv::json::Document key = kiv::json::Document::Parse(
      R"({"id":"k","type":"not_api_key","expires_at":null,"created_at":"yesterday"})");
  kiv::api::APIKey api_key(key.root());
  // A constant member keeps what the service sent.
  EXPECT_EQ(api_key.Type().value, "not_api_key");
  // A null member keeps its text in Raw but is not valid, so Valid alone does not tell it from an
  // absent member such as ended_at above.
  EXPECT_EQ(api_key.ExpiresAt().field.Raw(), "null");
  EXPECT_FALSE(api_key.ExpiresAt().field.Valid());
  EXPECT_FALSE(api_key.CreatedAt().field.Valid());
}

// A union item is handed out whole: the pager's copy still picks the variant the element holds.
TEST(PagedItemsTest, UnionItemsKeepTheirVariant) {
  // The two elements differ in the spelling of the discriminator: "slack_workspace" is exact,
  // while "Slack_Channel" has capitals.
  auto doc = std::make_shared<const kiv::json::Document>(kiv::json::Document::Parse(
      R"({"data":[{"id":"btgt_1","type":"slack_workspace","slack_workspace_id":"slws_1"},)"
      R"({"id":"btgt_2","type":"Slack_Channel","slack_channel_id":"slch_2"}],"next_page":null})"));
  BasicPage<CursorPaging, kiv::api::BetaVoruneTagBundleTargetUnion> page(doc);
  AutoPager<BasicPage<CursorPaging, kiv::api::BetaVoruneTagBundleTargetUnion>> pager(page,
                                                                                     std::nullopt);

  ASSERT_TRUE(pager.Next());
  auto first = pager.Current()->AsAny().Get<kiv::api::BetaVoruneTagSlackWorkspaceBundleTarget>();
  // Get gives an optional, and the arrow below on an empty one would be undefined, so the test has
  // to stop here on failure.
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->SlackWorkspaceID().value, "slws_1");
  // The discriminator is compared exactly: another spelling picks no variant, yet the flat
  // members still read.
  ASSERT_TRUE(pager.Next());
  EXPECT_EQ(pager.Current()->AsAny().kind(), kiv::api::BetaVoruneTagBundleTargetUnion::Kind::kNone);
  EXPECT_EQ(pager.Current()->SlackChannelID().value, "slch_2");
  // Both elements are used up and next_page is null, so the pager ends, and the check below shows
  // that it ends without an error.
  EXPECT_FALSE(pager.Next());
  EXPECT_FALSE(pager.Err());
}

}  // namespace
