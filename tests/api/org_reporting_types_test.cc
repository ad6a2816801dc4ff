// The vocabularies of the reporting requests and replies: analytics lists and reports, spend
// limits, webhook endpoints and review notices. Each is open text: a value the client does not
// know is sent and kept as it is, an empty one is left out of a request, and a reply tells a
// missing or null value from a set one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <kiv/api/organization_params.h>
#include <kiv/api/organization_reporting.h>
#include <kiv/api/paged_items.h>
#include <kiv/base/time.h>
#include <kiv/json/document.h>

namespace kiv::api {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The pairs as the request carries them: ordered by key, pairs of one key in list order.
template <class Params>
Pairs WireQuery(const Params& p) {
  Pairs q;
  p.AppendQuery(&q);
  // The comparison looks at the key alone and the sort is stable, so pairs of one key stay as
  // AppendQuery wrote them. Comparing whole pairs would put "rbac_group_id:rbac_group_2" ahead of
  // "user_id:user_1" under "filter[]" and hide a list sent in the wrong order.
  std::stable_sort(q.begin(), q.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return q;
}

// Returns the encoded body, or the encoder's message after "error: " when AppendJSON fails, so a
// failed encode shows its cause in the EXPECT_EQ output instead of a half-written string.
template <class Params>
std::string Body(const Params& p) {
  std::string out;
  auto s = p.AppendJSON(&out);
  return s ? out : "error: " + s.error().message();
}

// 2026-03-01T00:00:00Z
constexpr int64_t kMarchFirst = 1772323200;

// Each case builds its params in a lambda and gives the pairs it expects. WireQuery sorts, so the
// expected pairs have to stand in the order of their keys and not in the order the fields are set:
// "filter[]" comes before "starting_date" though the date is set first.
TEST(OrgReportingTypesTest, QueriesSendTheirEnumsAsSetAndLeaveEmptyOnesOut) {
  struct Case {
    const char* name;
    // The function hides the params type, which differs from case to case, so that the cases fit
    // in one table.
    std::function<Pairs()> query;
    Pairs want;
  };
  const Case cases[] = {
      {"beta users: one group, two filters in order, no order",
       [] {
         BetaOrganizationAnalyticsUserListParams p;
         // A date field is written as a day alone, so 1772323200, midnight UTC, gives
         // "2026-03-01"; the starting_at fields further down carry the time and the offset as
         // well.
         p.starting_date = base::Time::FromUnix(kMarchFirst);
         p.group_by = std::vector<std::string>{"rbac_group_id"};
         p.filter = std::vector<std::string>{"user_id:user_1", "rbac_group_id:rbac_group_2"};
         return WireQuery(p);
       },
       {{"filter[]", "user_id:user_1"},
        {"filter[]", "rbac_group_id:rbac_group_2"},
        {"group_by[]", "rbac_group_id"},
        {"starting_date", "2026-03-01"}}},
      {"connectors: order and two dimensions",
       [] {
         OrganizationAnalyticsConnectorListParams p;
         p.date = base::Time::FromUnix(kMarchFirst);
         p.order = "desc";
         p.group_by = std::vector<std::string>{"product", "user_id"};
         return WireQuery(p);
       },
       {{"date", "2026-03-01"},
        {"group_by[]", "product"},
        {"group_by[]", "user_id"},
        {"order", "desc"}}},
      {"session projects group by their own dimensions",
       [] {
         BetaOrganizationAnalyticsProjectListParams p;
         p.group_by = std::vector<std::string>{"user_id"};
         p.order = "asc";
         return WireQuery(p);
       },
       {{"group_by[]", "user_id"}, {"order", "asc"}}},
      {"cost: dimensions in order, a false flag, a bucket width; the tags stay out",
       [] {
         BetaOrganizationAnalyticsCostListParams p;
         p.starting_at = base::Time::FromUnix(kMarchFirst);
         p.group_by = std::vector<std::string>{"actor", "model"};
         // A flag set to false counts as set and goes out as "false"; dropping it would make it
         // look like a flag that was not set.
         p.exclude_deleted_users = false;
         p.order_by = "amount";
         p.time_bucket_width = "1d";
         p.inference_geos = std::vector<std::string>{"not_available"};
         // This field is set and yet has no pair in the expected list, so a change that starts to
         // write it into the query fails here.
         p.quorvelid_beta = std::vector<std::string>{"extra-tag"};
         return WireQuery(p);
       },
       {{"exclude_deleted_users", "false"},
        {"group_by[]", "actor"},
        {"group_by[]", "model"},
        {"inference_geos[]", "not_available"},
        {"order_by", "amount"},
        {"starting_at", "2026-03-01T00:00:00Z"},
        {"time_bucket_width", "1d"}}},
      {"usage: a ranking the client does not know is sent as given",
       [] {
         BetaOrganizationAnalyticsUsageListParams p;
         // The two arguments are seconds and nanoseconds: 61 s past midnight and 500,000,000 ns
         // come out as 00:01:01.5, the fraction without trailing zeros.
         p.starting_at = base::Time::FromUnix(kMarchFirst + 61, 500'000'000);
         p.order = "asc";
         p.order_by = "cache_hit_ratio";
         return WireQuery(p);
       },
       {{"order", "asc"},
        {"order_by", "cache_hit_ratio"},
        {"starting_at", "2026-03-01T00:01:01.5Z"}}},
      {"user usage report: its own width, order and ranking",
       [] {
         BetaOrganizationAnalyticsUserUsageReportListParams p;
         // The third argument is an offset in seconds. 7200 leaves the instant at midnight UTC and
         // changes how it is written: 02:00:00+02:00 instead of 00:00:00Z.
         p.starting_at = base::Time::FromUnix(kMarchFirst, 0, 2 * 3600);
         p.bucket_width = "1h";
         p.order = "desc";
         p.order_by = "total_tokens";
         p.products = std::vector<std::string>{"vorune_code"};
         p.context_windows = std::vector<std::string>{"0-200k"};
         return WireQuery(p);
       },
       {{"bucket_width", "1h"},
        {"context_windows[]", "0-200k"},
        {"order", "desc"},
        {"order_by", "total_tokens"},
        {"products[]", "vorune_code"},
        {"starting_at", "2026-03-01T02:00:00+02:00"}}},
      {"cost report: nothing set but the start",
       [] {
         BetaOrganizationAnalyticsCostReportListParams p;
         p.starting_at = base::Time::FromUnix(kMarchFirst);
         return WireQuery(p);
       },
       {{"starting_at", "2026-03-01T00:00:00Z"}}},
      {"effective limits and increase requests: one pair per period and status",
       [] {
         BetaOrganizationSpendLimitEffectiveListParams e;
         e.period = std::vector<std::string>{"daily", "monthly"};
         BetaOrganizationSpendLimitIncreaseRequestListParams r;
         r.status = std::vector<std::string>{"pending"};
         // The two queries are sorted one by one and then joined without another sort, so the
         // period pairs come first and the status pair after them.
         Pairs q = WireQuery(e);
         for (auto& pair : WireQuery(r)) q.push_back(pair);
         return q;
       },
       {{"period[]", "daily"}, {"period[]", "monthly"}, {"status[]", "pending"}}},
      {"webhooks and notices: the order only when set",
       [] {
         BetaOrganizationWebhookListParams w;
         w.order = "asc";
         BetaOrganizationWebhookListParams unset;
         BetaComplianceReviewNoticeListParams n;
         n.order = "desc";
         Pairs q = WireQuery(w);
         // Params with nothing set add no pair, so the joined list goes straight from "asc" to
         // "desc"; an empty order sent by mistake would show up between them.
         for (auto& pair : WireQuery(unset)) q.push_back(pair);
         for (auto& pair : WireQuery(n)) q.push_back(pair);
         return q;
       },
       {{"order", "asc"}, {"order", "desc"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.query(), c.want);
  }
}

TEST(OrgReportingTypesTest, BodiesCarryTheirEnumsInTheDocumentedOrder) {
  BetaOrganizationWebhookUpdateParams disable;
  disable.state = "disabled";
  EXPECT_EQ(Body(disable), R"({"state":"disabled"})");

  BetaOrganizationSpendLimitSetParams set;
  set.amount = std::string("50000");
  // Emplacing the organization variant is enough: its "type" text is written without being set
  // here.
  set.scope.of_organization.emplace();
  EXPECT_EQ(Body(set), R"({"amount":"50000","scope":{"type":"organization"}})");
  set.period = "weekly";
  EXPECT_EQ(Body(set), R"({"amount":"50000","scope":{"type":"organization"},"period":"weekly"})");

  BetaOrganizationSpendLimitIncreaseRequestApproveParams approve;
  approve.amount = "90000";
  EXPECT_EQ(Body(approve), R"({"amount":"90000"})");
  // The period is set before suppress_notification but written after it: the order of the members
  // comes from the encoder, not from the assignments. The expected text is compared whole, so a
  // changed order fails.
  approve.period = "weekly";
  approve.suppress_notification = false;
  EXPECT_EQ(Body(approve), R"({"amount":"90000","suppress_notification":false,"period":"weekly"})");

  // A state the client does not know reads back as the text that came.
  BetaOrganizationWebhookUpdateParams read;
  ASSERT_TRUE(read.UnmarshalJSON(R"({"state":"paused","url":"https://hooks.example/x"})"));
  EXPECT_EQ(read.state, "paused");
}

TEST(OrgReportingTypesTest, RepliesKeepEveryStateOfTheirEnums) {
  struct Case {
    const char* name;
    const char* reply;
    std::function<void(json::View)> check;
  };
  const Case cases[] = {
      {"endpoint enabled", R"({"id":"whep_1","state":"enabled"})",
       [](json::View v) {
         BetaOrganizationWebhookEndpoint e(v);
         EXPECT_EQ(*e.State(), "enabled");
         EXPECT_FALSE(e.State().field.IsInvalid());
       }},
      {"new endpoint in a state the client does not know", R"({"id":"whep_2","state":"paused"})",
       [](json::View v) { EXPECT_EQ(*BetaNewOrganizationWebhookEndpoint(v).State(), "paused"); }},
      {"endpoint without a state", R"({"id":"whep_3"})",
       [](json::View v) {
         BetaOrganizationWebhookEndpoint e(v);
         EXPECT_TRUE(e.State().field.IsMissing());
         // Reading a missing state gives an empty string, so the text alone cannot tell a missing
         // state from an empty one; the field has to be asked.
         EXPECT_EQ(*e.State(), "");
       }},
      {"endpoint with a null state", R"({"id":"whep_4","state":null})",
       [](json::View v) {
         EXPECT_TRUE(BetaOrganizationWebhookEndpoint(v).State().field.IsNull());
       }},
      // Whatever came stays reachable as received.
      {"endpoint with a state that is no text", R"({"id":"whep_5","state":3})",
       [](json::View v) {
         EXPECT_EQ(BetaOrganizationWebhookEndpoint(v).State().field.Raw(), "3");
       }},
      {"session project status", R"({"project_id":"chan_1","project_status":"archived"})",
       [](json::View v) {
         BetaAnalyticsSessionProjectActivity a(v);
         EXPECT_EQ(*a.ProjectStatus(), "archived");
         // Nothing is left over, which shows that project_status was taken as a known member and
         // not just carried along.
         EXPECT_TRUE(a.ExtraFields().empty());
       }},
      {"session project status null", R"({"project_id":"chan_1","project_status":null})",
       [](json::View v) {
         EXPECT_TRUE(BetaAnalyticsSessionProjectActivity(v).ProjectStatus().field.IsNull());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The document is held in a local for the whole call, as the check works on a view of its
    // root.
    json::Document doc = json::Document::Parse(c.reply);
    c.check(doc.root());
  }
}

}  // namespace
}  // namespace kiv::api
