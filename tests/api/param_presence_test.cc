// Whether a request member goes out while it holds the empty text: the references of a tool
// change always name their tool and server, even as ""; an enumerated member that the service
// takes as left out when empty (a geo, a status, a role, an order) is not sent while empty, so
// an empty text never reaches the service as a value it must refuse.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <kiv/api/dreams.h>
#include <kiv/api/organization_params.h>
#include <kiv/api/params_beta_blocks.h>
#include <kiv/api/user_profiles_params.h>
#include <kiv/json/param_encode.h>

namespace kiv::api {
namespace {

// Gives the JSON body, or the error message in its place. A failed encoding thus shows up as an
// ordinary mismatch in the table, with the reason in the output, and needs no check of its own.
std::string Body(const auto& params) {
  auto r = json::Marshal(params);
  return r ? *r : "error: " + r.error().message();
}

// Joins the pairs in the order AppendQuery gave them and does no percent-encoding, so the table
// holds plain names and values. The pairs (order, x) and (status, x) become order=x&status=x, and
// no pairs give the empty text.
std::string Query(const auto& params) {
  std::vector<std::pair<std::string, std::string>> pairs;
  params.AppendQuery(&pairs);
  std::string out;
  // The right side is evaluated before the append, so out is still empty for the first pair and
  // that pair gets no separator.
  for (const auto& [k, v] : pairs) out += (out.empty() ? "" : "&") + k + "=" + v;
  return out;
}

// Holds finished texts rather than parameter objects, so rows for different record types fit into
// one array.
struct Case {
  const char* record;
  std::string empty, want_empty;  // the members filled with ""
  std::string set, want_set;      // the members filled with a value
};

// A case whose members `fill` gives the text; `encode` is Body or Query.
template <class P>
Case Row(const char* record, void (*fill)(P&, const std::string&), const char* value,
         std::string (*encode)(const P&), const char* want_empty, const char* want_set) {
  // Two separate default-built objects are used, so nothing from the empty run carries over into
  // the other. Members that the fill does not touch keep their defaults, which is why some rows
  // expect "name":"", "id":"" or "item_id":"" in both texts.
  P empty;
  // The fill is a plain function pointer, so the lambdas in the table must not capture anything.
  // The record type has to be spelled out at each Row, because a generic lambda gives nothing to
  // deduce it from; it also selects the matching instance of Body or Query.
  fill(empty, "");
  P set;
  fill(set, value);
  // The order follows the members of Case: result then expectation, first for the empty text and
  // then for the value. The last four are all strings, so a swap would compile without complaint.
  return {record, encode(empty), want_empty, encode(set), want_set};
}

TEST(ParamPresenceTest, EmptyMembersAreWrittenOrLeftOutAsDocumented) {
  // Expectations are compared as text, so member order and spacing count. A fill with a chained
  // assignment gives several members the same text, and the expected output then names each of
  // them. The values need not be legal ones: "x" as an order goes out as it stands. The constant
  // "type" of the reference rows is written although no fill sets it.
  const Case cases[] = {
      Row<BetaToolChangeToolReferenceParam>(
          "BetaToolChangeToolReferenceParam", [](auto& p, const std::string& v) { p.name = v; },
          "search", Body, R"({"name":"","type":"tool_reference"})",
          R"({"name":"search","type":"tool_reference"})"),
      Row<BetaToolChangeMCPToolReferenceParam>(
          "BetaToolChangeMCPToolReferenceParam",
          [](auto& p, const std::string& v) { p.name = p.server_name = v; }, "files", Body,
          R"({"name":"","server_name":"","type":"mcp_tool_reference"})",
          R"({"name":"files","server_name":"files","type":"mcp_tool_reference"})"),
      Row<BetaToolChangeMCPToolsetReferenceParam>(
          "BetaToolChangeMCPToolsetReferenceParam",
          [](auto& p, const std::string& v) { p.server_name = v; }, "files", Body,
          R"({"server_name":"","type":"mcp_toolset_reference"})",
          R"({"server_name":"files","type":"mcp_toolset_reference"})"),
      Row<OrganizationExternalKeyNewParams>(
          "OrganizationExternalKeyNewParams", [](auto& p, const std::string& v) { p.geo = v; },
          "us", Body, "{}", R"({"geo":"us"})"),
      Row<OrganizationExternalKeyUpdateParams>(
          "OrganizationExternalKeyUpdateParams", [](auto& p, const std::string& v) { p.geo = v; },
          "us", Body, "{}", R"({"geo":"us"})"),
      Row<BetaOrganizationExternalKeyNewParams>(
          "BetaOrganizationExternalKeyNewParams", [](auto& p, const std::string& v) { p.geo = v; },
          "us", Body, "{}", R"({"geo":"us"})"),
      Row<BetaOrganizationExternalKeyUpdateParams>(
          "BetaOrganizationExternalKeyUpdateParams",
          [](auto& p, const std::string& v) { p.geo = v; }, "us", Body, "{}", R"({"geo":"us"})"),
      Row<OrganizationAPIKeyUpdateParams>(
          "OrganizationAPIKeyUpdateParams", [](auto& p, const std::string& v) { p.status = v; },
          "archived", Body, "{}", R"({"status":"archived"})"),
      Row<BetaOrganizationAPIKeyUpdateParams>(
          "BetaOrganizationAPIKeyUpdateParams", [](auto& p, const std::string& v) { p.status = v; },
          "archived", Body, "{}", R"({"status":"archived"})"),
      Row<OrganizationServiceAccountNewParams>(
          "OrganizationServiceAccountNewParams",
          [](auto& p, const std::string& v) { p.organization_role = v; }, "admin", Body,
          R"({"name":""})", R"({"name":"","organization_role":"admin"})"),
      Row<OrganizationServiceAccountUpdateParams>(
          "OrganizationServiceAccountUpdateParams",
          [](auto& p, const std::string& v) { p.organization_role = v; }, "admin", Body, "{}",
          R"({"organization_role":"admin"})"),
      Row<BetaOrganizationServiceAccountNewParams>(
          "BetaOrganizationServiceAccountNewParams",
          [](auto& p, const std::string& v) { p.organization_role = v; }, "admin", Body,
          R"({"name":""})", R"({"name":"","organization_role":"admin"})"),
      Row<BetaOrganizationServiceAccountUpdateParams>(
          "BetaOrganizationServiceAccountUpdateParams",
          [](auto& p, const std::string& v) { p.organization_role = v; }, "admin", Body, "{}",
          R"({"organization_role":"admin"})"),
      Row<BetaComplianceReviewCaseRespondParams>(
          "BetaComplianceReviewCaseRespondParams",
          [](auto& p, const std::string& v) { p.determination = v; }, "no_violation", Body, "{}",
          R"({"determination":"no_violation"})"),
      Row<BetaComplianceReviewVerdictParam>(
          "BetaComplianceReviewVerdictParam",
          [](auto& p, const std::string& v) { p.determination = p.policy_category = v; }, "other",
          Body, R"({"item_id":""})",
          R"({"determination":"other","item_id":"","policy_category":"other"})"),
      Row<BetaDreamModelConfigParam>(
          "BetaDreamModelConfigParam", [](auto& p, const std::string& v) { p.speed = v; },
          "standard", Body, R"({"id":""})", R"({"id":"","speed":"standard"})"),
      Row<UserProfileNewParams>(
          "UserProfileNewParams", [](auto& p, const std::string& v) { p.access_type = v; },
          "passthrough", Body, "{}", R"({"access_type":"passthrough"})"),
      Row<UserProfileUpdateParams>(
          "UserProfileUpdateParams", [](auto& p, const std::string& v) { p.access_type = v; },
          "passthrough", Body, "{}", R"({"access_type":"passthrough"})"),
      Row<BetaUserProfileNewParams>(
          "BetaUserProfileNewParams", [](auto& p, const std::string& v) { p.access_type = v; },
          "passthrough", Body, "{}", R"({"access_type":"passthrough"})"),
      Row<BetaUserProfileUpdateParams>(
          "BetaUserProfileUpdateParams", [](auto& p, const std::string& v) { p.access_type = v; },
          "passthrough", Body, "{}", R"({"access_type":"passthrough"})"),
      Row<UserProfileExternalUserDetailsParams>(
          "UserProfileExternalUserDetailsParams",
          [](auto& p, const std::string& v) { p.account_status = p.entity_type = v; }, "other",
          Body, "{}", R"({"account_status":"other","entity_type":"other"})"),
      Row<BetaUserProfileExternalUserDetailsParams>(
          "BetaUserProfileExternalUserDetailsParams",
          [](auto& p, const std::string& v) { p.account_status = p.entity_type = v; }, "other",
          Body, "{}", R"({"account_status":"other","entity_type":"other"})"),
      Row<BetaComplianceReviewCaseListParams>(
          "BetaComplianceReviewCaseListParams",
          [](auto& p, const std::string& v) { p.order = p.order_by = p.status = v; }, "x", Query,
          "", "order=x&order_by=x&status=x"),
      Row<BetaComplianceReviewNoticeListParams>(
          "BetaComplianceReviewNoticeListParams",
          [](auto& p, const std::string& v) { p.order = v; }, "asc", Query, "", "order=asc"),
      Row<UserProfileListParams>(
          "UserProfileListParams", [](auto& p, const std::string& v) { p.order = p.order_by = v; },
          "x", Query, "", "order=x&order_by=x"),
      Row<BetaUserProfileListParams>(
          "BetaUserProfileListParams",
          [](auto& p, const std::string& v) { p.order = p.order_by = v; }, "x", Query, "",
          "order=x&order_by=x"),
  };
  for (const Case& c : cases) {
    // All rows share these two checks, so the record name and the suffix in the message are what
    // identify a failing row and its half. EXPECT lets the remaining rows run after a failure.
    EXPECT_EQ(c.empty, c.want_empty) << c.record << " empty";
    EXPECT_EQ(c.set, c.want_set) << c.record << " set";
  }
}

}  // namespace
}  // namespace kiv::api
