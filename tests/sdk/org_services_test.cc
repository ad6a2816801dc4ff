// The generated organization services against a scripted transport: report dates, per-call beta
// tags, the user-profile header and the plugin upload form.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <kiv/sdk/options.h>
#include <kiv/sdk/organization.h>

#include "fake_client.h"

namespace kiv::sdk {
namespace {

using testing::FakeReply;
using testing::FakeTransport;

constexpr char kEmptyPage[] = R"({"data":[],"has_more":false,"next_page":null})";

class OrgServicesTest : public testing::FakeClientTest {
 public:
  void SetUp() override {
    transport_.fallback = FakeReply(200, {{"Content-Type", "application/json"}}, kEmptyPage);
  }
};

template <class T>
base::Status StatusOf(const base::Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// 2026-03-05T01:30:00+02:00, still 4 March in UTC: a date goes out as the value's own day.
base::Time EarlyInTheDayEastOfUtc() { return base::Time::FromUnix(1772667000, 0, 2 * 3600); }

TEST_F(OrgServicesTest, RequiredReportDatesLeftUnsetFailBeforeSending) {
  struct Case {
    const char* name;
    std::function<base::Status(OrgServicesTest*)> call;
    const char* error;
  };
  const Case cases[] = {
      {"summaries",
       [](OrgServicesTest* t) {
         OrganizationAnalyticsSummaryService s{.options = t->Client()};
         return StatusOf(s.List(t->ctx_, {}));
       },
       "missing required starting_date parameter"},
      {"artifacts",
       [](OrgServicesTest* t) {
         OrganizationAnalyticsArtifactService s{.options = t->Client()};
         return StatusOf(s.List(t->ctx_, {}));
       },
       "missing required date parameter"},
      {"beta summaries",
       [](OrgServicesTest* t) {
         BetaOrganizationAnalyticsSummaryService s{.options = t->Client()};
         api::BetaOrganizationAnalyticsSummaryListParams p;
         p.limit = int64_t{5};  // other members set do not stand in for the date
         return StatusOf(s.List(t->ctx_, p));
       },
       "missing required starting_date parameter"},
      {"beta cost",
       [](OrgServicesTest* t) {
         BetaOrganizationAnalyticsCostService s{.options = t->Client()};
         return StatusOf(s.List(t->ctx_, {}));
       },
       "missing required starting_at parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_.sent.clear();
    base::Status status = c.call(this);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
    EXPECT_TRUE(transport_.sent.empty());
  }

  // The pager of such a list stops at once with the same error.
  BetaOrganizationAnalyticsArtifactService artifacts{.options = Client()};
  auto pager = artifacts.ListAutoPaging(ctx_, {});
  EXPECT_FALSE(pager.Next());
  ASSERT_TRUE(pager.Err());
  EXPECT_EQ(pager.Err()->message(), "missing required date parameter");
  EXPECT_TRUE(transport_.sent.empty());
}

TEST_F(OrgServicesTest, ReportDatesTravelAsTheirOwnCalendarDay) {
  BetaOrganizationAnalyticsUserService users{.options = Client()};
  api::BetaOrganizationAnalyticsUserListParams p;
  p.starting_date = EarlyInTheDayEastOfUtc();
  p.group_by = std::vector<std::string>{"rbac_group_id"};
  ASSERT_TRUE(users.List(ctx_, p));
  ASSERT_EQ(transport_.sent.size(), 1u);
  EXPECT_EQ(transport_.sent[0].url,
            "http://api.test/v1/organizations/analytics/users?group_by%5B%5D=rbac_group_id"
            "&starting_date=2026-03-05");

  // Date-times of the cost reports keep their time and zone.
  BetaOrganizationAnalyticsCostReportService cost{.options = Client()};
  api::BetaOrganizationAnalyticsCostReportListParams r;
  r.starting_at = EarlyInTheDayEastOfUtc();
  ASSERT_TRUE(cost.List(ctx_, r));
  EXPECT_EQ(transport_.sent[1].url,
            "http://api.test/v1/organizations/analytics/cost_report"
            "?starting_at=2026-03-05T01%3A30%3A00%2B02%3A00");
}

TEST_F(OrgServicesTest, CallerBetaTagsGoInFrontOfTheDefaultTag) {
  BetaOrganizationPluginVersionService versions{.options = Client()};
  api::BetaOrganizationPluginVersionListParams p;
  p.quorvelid_beta = std::vector<std::string>{"a", "b"};
  ASSERT_TRUE(versions.List(ctx_, "plugin_1", p));
  ASSERT_EQ(transport_.sent.size(), 1u);
  EXPECT_EQ(transport_.sent[0].headers.Values("quorvelid-beta"),
            (std::vector<std::string_view>{"a,b,ce-plugins-2026-09-01"}));
  EXPECT_EQ(transport_.sent[0].url, "http://api.test/v1/organizations/plugins/plugin_1/versions");
}

TEST_F(OrgServicesTest, ReviewItemSendsTheUserProfileHeader) {
  transport_.fallback = FakeReply(200, {{"Content-Type", "application/json"}}, R"({"id":"m1"})");
  BetaComplianceReviewItemService items{.options = Client()};
  api::BetaComplianceReviewItemGetParams p;
  p.quorvelid_user_profile_id = std::string("uprof_1");
  ASSERT_TRUE(items.Get(ctx_, "m1", p));
  ASSERT_EQ(transport_.sent.size(), 1u);
  EXPECT_EQ(transport_.sent[0].headers.Get("quorvelid-user-profile-id"), "uprof_1");
  EXPECT_TRUE(transport_.sent[0].headers.Values("quorvelid-beta").empty());
}

TEST_F(OrgServicesTest, PluginCreateUploadsEachFileUnderTheListKey) {
  transport_.fallback =
      FakeReply(200, {{"Content-Type", "application/json"}}, R"({"id":"plugin_1"})");
  BetaOrganizationPluginService plugins{.options = Client()};
  api::BetaOrganizationPluginNewParams p;
  p.files = std::vector<json::UploadFile>{
      json::File(json::UploadFile::Bytes("{}"), ".vorune-plugin/plugin.json", "application/json"),
      json::File(json::UploadFile::Bytes("# Review"), "SKILL.md", "text/markdown")};
  p.release_notes = std::string("first");
  p.quorvelid_beta = std::vector<std::string>{"x"};
  ASSERT_TRUE(plugins.New(ctx_, p));
  const http::Request& sent = transport_.sent.at(0);
  ASSERT_TRUE(std::string(sent.headers.Get("Content-Type")).starts_with("multipart/form-data"));
  size_t manifest = sent.body.find("name=\"files[]\"; filename=\".vorune-plugin/plugin.json\"");
  size_t skill = sent.body.find("name=\"files[]\"; filename=\"SKILL.md\"");
  size_t notes = sent.body.find("name=\"release_notes\"\r\n\r\nfirst\r\n");
  ASSERT_NE(manifest, std::string::npos) << sent.body;
  ASSERT_NE(skill, std::string::npos);
  ASSERT_NE(notes, std::string::npos);
  EXPECT_LT(manifest, skill);
  EXPECT_LT(skill, notes);
  EXPECT_EQ(sent.body.find("quorvelid"), std::string::npos);  // tags never become parts
  EXPECT_EQ(sent.headers.Values("quorvelid-beta"),
            (std::vector<std::string_view>{"x,ce-plugins-2026-09-01"}));
}

TEST(OrgParamsTest, CredentialsStayOutOfDebugText) {
  api::BetaOrganizationTelemetryDestinationNewParams destination;
  destination.endpoint_url = "https://otel.example.com";
  destination.headers = std::map<std::string, std::string>{{"authorization", "Bearer s3cret"}};
  api::BetaOrganizationWebhookNewParams webhook;
  webhook.url = "https://hooks.example.com/t0ken";
  for (const std::string& text : {destination.DebugString(), webhook.DebugString()}) {
    EXPECT_NE(text.find("REDACTED"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("t0ken"), std::string::npos) << text;
  }
  // The body still carries them.
  std::string body;
  ASSERT_TRUE(destination.AppendJSON(&body));
  EXPECT_NE(body.find("Bearer s3cret"), std::string::npos);
}

}  // namespace
}  // namespace kiv::sdk
