// The operation rows of the organization, user-profile and compliance families: what one call of
// a row puts on the wire (verb, path, beta header, qualifier, span), over a sample of every
// family, and the naming rules that every row of these families follows.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/api/ops.h>
#include <kiv/sdk/invoke.h>
#include <kiv/sdk/request_config.h>

namespace kiv::api {
namespace {

// One expected request. The row is held by reference, so the checks read the very spec the library
// uses, not a copy of it. The identifiers are given raw and the path in its final form, so the
// difference between the two fields is what escaping has to do.
struct Case {
  const OpSpec& op;
  // In the order in which they fill the path: for {"fr_1", "w(1)"} the rule comes first, then the
  // workspace. Empty for a path that takes no identifier.
  std::vector<std::string> ids;
  Verb verb;
  std::string path;                        // with the identifiers escaped
  std::optional<std::string> beta_header;  // none: not sent
  std::string span;
};

// The option list that one call of the row applies, with nothing from the caller.
sdk::RequestConfig Applied(const OpSpec& op, std::vector<std::string> ids) {
  // The identifiers arrive by value and are moved into the call, so the caller's list stays intact
  // and can still be compared with the result afterwards.
  sdk::Call call{.ids = std::move(ids), .params = {}, .headers = {}, .options = {}};
  sdk::RequestConfig config;
  // EXPECT and not ASSERT: a fatal gtest assertion leaves the function with a plain return, which
  // does not compile in one that returns a RequestConfig. When Apply fails, the failure is
  // recorded under the row's name and the config is returned as it stands.
  EXPECT_TRUE(config.Apply(sdk::OperationOptions(op, {}, call))) << op.name;
  return config;
}

// Checks each sample in two steps: the path is built directly with OperationPath, then the row's
// whole option list is applied to a fresh config for the header, the qualifier and the span. A new
// sample needs only a new table entry.
TEST(OrgOpsTest, OneCallOfEachFamily) {
  // Some identifiers probe the escaping. A slash or a question mark must be encoded ("k/1" becomes
  // k%2F1, "u?1" becomes u%3F1), or it would split the segment or start a query. Parentheses, the
  // colon of "rbac_group:g1" and the dot of "1.0" stay as they are. The beta header belongs to the
  // row and not to its family: the beta list of spend limits sends one, while the beta retrieve of
  // a single limit sends none.
  const Case cases[] = {
      {kOpOrganizationServiceGet,
       {},
       Verb::kGet,
       "v1/organizations/me",
       {},
       "quorvelid.organization.retrieve"},
      {kOpOrganizationAPIKeyServiceUpdate,
       {"k/1"},
       Verb::kPost,
       "v1/organizations/api_keys/k%2F1",
       {},
       "quorvelid.organization.api_keys.update"},
      {kOpOrganizationFederationRuleWorkspaceServiceRemove,
       {"fr_1", "w(1)"},
       Verb::kDelete,
       "v1/organizations/federation_rules/fr_1/workspaces/w(1)",
       {},
       "quorvelid.organization.federation.rules.workspaces.remove"},
      {kOpOrganizationWorkspaceMemberServiceUpdate,
       {"wrk_1", "u?1"},
       Verb::kPost,
       "v1/organizations/workspaces/wrk_1/members/u%3F1",
       {},
       "quorvelid.organization.workspaces.members.update"},
      {kOpOrganizationSpendLimitIncreaseRequestServiceDeny,
       {"r1"},
       Verb::kPost,
       "v1/organizations/spend_limit_increase_requests/r1/deny",
       {},
       "quorvelid.organization.spend_limits.increase_requests.deny"},
      {kOpUserProfileActionURLServiceNew,
       {"uprof_1"},
       Verb::kPost,
       "v1/user_profiles/uprof_1/action_urls",
       {},
       "quorvelid.user_profiles.action_urls.create"},
      {kOpBetaUserProfileServiceNewEnrollmentURL,
       {"uprof_1"},
       Verb::kPost,
       "v1/user_profiles/uprof_1/enrollment_url",
       {},
       "quorvelid.user_profiles.create_enrollment_url"},
      {kOpBetaOrganizationServiceGet,
       {},
       Verb::kGet,
       "v1/organizations/me",
       {},
       "quorvelid.organization.retrieve"},
      {kOpBetaOrganizationUserServiceSignOut,
       {"u1"},
       Verb::kPost,
       "v1/organizations/users/u1/sign_out",
       "admin-user-sign-out-2026-10-08",
       "quorvelid.organization.users.sign_out"},
      {kOpBetaOrganizationExternalStorageServiceActivate,
       {"es_1"},
       Verb::kPost,
       "v1/organizations/external_storage/es_1/activate",
       "efs-2026-10-01",
       "quorvelid.organization.external_storage.activate"},
      {kOpBetaOrganizationServiceAccountWorkspaceServiceRemove,
       {"sa_1", "wrk_1"},
       Verb::kDelete,
       "v1/organizations/service_accounts/sa_1/workspaces/wrk_1",
       {},
       "quorvelid.organization.service_accounts.workspaces.remove"},
      {kOpBetaOrganizationPluginVersionServiceDownload,
       {"plg_1", "1.0"},
       Verb::kGet,
       "v1/organizations/plugins/plg_1/versions/1.0/content",
       "ce-plugins-2026-09-01",
       "quorvelid.organization.plugins.versions.download"},
      {kOpBetaOrganizationPluginInstallationSettingServiceSet,
       {"plg_1", "rbac_group:g1"},
       Verb::kPost,
       "v1/organizations/plugins/plg_1/installation_settings/rbac_group:g1",
       "ce-plugins-2026-09-01",
       "quorvelid.organization.plugins.installation_settings.set"},
      {kOpBetaOrganizationPluginMarketplaceServiceValidateRepository,
       {},
       Verb::kPost,
       "v1/organizations/plugin_marketplaces/validate_repository",
       "ce-plugins-2026-09-01",
       "quorvelid.organization.plugin_marketplaces.validate_repository"},
      {kOpBetaOrganizationVoruneTagBundleTargetServiceDelete,
       {"b1", "t1"},
       Verb::kDelete,
       "v1/organizations/vorune_tag/bundles/b1/targets/t1",
       "experimental-vorune-tag-2026-10-21",
       "quorvelid.organization.vorune_tag.bundles.targets.delete"},
      {kOpBetaOrganizationVoruneCodeManagedSettingRBACGroupServiceSet,
       {"g1"},
       Verb::kPost,
       "v1/organizations/vorune_code/managed_settings/rbac_groups/g1",
       "ce-vorune-code-managed-settings-2026-10-06",
       "quorvelid.organization.vorune_code.managed_settings.rbac_groups.set"},
      {kOpBetaOrganizationProviderGoogleProjectDataControlServiceUpdate,
       {"123"},
       Verb::kPost,
       "v1/organizations/providers/google/projects/123/data_controls",
       "google-managed-data-controls-2026-09-01",
       "quorvelid.organization.providers.google.projects.data_controls.update"},
      {kOpBetaOrganizationAnalyticsUsageServiceList,
       {},
       Verb::kGet,
       "v1/organizations/analytics/usage",
       "analytics-usage-cost-2026-08-24",
       "quorvelid.organization.analytics.usage.list"},
      {kOpBetaOrganizationAnalyticsUserCostReportServiceList,
       {},
       Verb::kGet,
       "v1/organizations/analytics/user_cost_report",
       {},
       "quorvelid.organization.analytics.user_cost_report.list"},
      {kOpBetaOrganizationSpendLimitServiceList,
       {},
       Verb::kGet,
       "v1/organizations/spend_limits",
       "spend-limit-reads-2026-09-26",
       "quorvelid.organization.spend_limits.list"},
      {kOpBetaOrganizationSpendLimitServiceGet,
       {"sl_1"},
       Verb::kGet,
       "v1/organizations/spend_limits/sl_1",
       {},
       "quorvelid.organization.spend_limits.retrieve"},
      {kOpBetaOrganizationTelemetryDestinationWorkspaceServiceAdd,
       {"td_1", "wrk_1"},
       Verb::kPost,
       "v1/organizations/telemetry_destinations/td_1/workspaces/wrk_1",
       "telemetry-destinations-2026-08-11",
       "quorvelid.organization.telemetry_destinations.workspaces.add"},
      {kOpBetaOrganizationWebhookServiceRegenerateSigningSecret,
       {"we_1"},
       Verb::kPost,
       "v1/organizations/webhooks/we_1/regenerate_signing_secret",
       "webhooks-2026-10-07",
       "quorvelid.organization.webhooks.regenerate_signing_secret"},
      {kOpBetaComplianceReviewCaseServiceRespond,
       {"case_1"},
       Verb::kPost,
       "v1/compliance/review/cases/case_1/respond",
       {},
       "quorvelid.compliance.review.cases.respond"},
      {kOpBetaComplianceReviewNoticeServiceList,
       {},
       Verb::kGet,
       "v1/compliance/review/notices",
       {},
       "quorvelid.compliance.review.notices.list"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to the failures reported below, which would otherwise all point at the
    // same lines of this loop.
    SCOPED_TRACE(c.op.name);
    EXPECT_EQ(c.op.verb, c.verb);
    auto path = sdk::OperationPath(c.op, c.ids);
    // Fatal because the next line dereferences the path. It leaves the whole test, so the samples
    // after a failing one are not checked in that run.
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(*path, c.path);
    sdk::RequestConfig config = Applied(c.op, c.ids);
    if (c.beta_header) {
      // Compares the full list of values and not just the first, so a header that was added twice
      // fails as well as a wrong one.
      EXPECT_EQ(config.request.headers.Values("quorvelid-beta"),
                (std::vector<std::string_view>{*c.beta_header}));
    } else {
      EXPECT_FALSE(config.request.headers.Has("quorvelid-beta"));
    }
    // Beta rows carry the qualifier; the generally available ones carry none.
    bool beta = std::string_view(c.op.name).starts_with("Beta");
    // The qualifier set may be null, which counts as having no beta qualifier; the null test has
    // to come first. The expected value comes from the row's name, not from the beta header: a row
    // such as the beta organization retrieve sends no header and still carries the qualifier.
    EXPECT_EQ(config.qualifiers != nullptr && config.qualifiers->count("beta") == 1, beta);
    EXPECT_EQ(config.open_telemetry.span_name, c.span);
    // One span attribute for each identifier and none for a path without identifiers. Fatal
    // because the loop below indexes the attributes by the position of the identifier.
    ASSERT_EQ(config.open_telemetry.attributes.size(), c.ids.size());
    for (size_t i = 0; i < c.ids.size(); ++i) {
      // The path and the span treat the same identifier differently: "k/1" travels as k%2F1 but is
      // recorded as "k/1". Only the values and their order are compared here, not the attribute
      // names.
      EXPECT_EQ(config.open_telemetry.attributes[i].second, c.ids[i]);  // unescaped
    }
  }
}

// Covers the per-row settings that the wire table above does not show. Plain fields are read from
// the row itself; the created-id hook, the Accept header and the content query keys are read from
// an applied config, because they take effect only through the option list.
TEST(OrgOpsTest, Switches) {
  // Conservative retries: the creates of keys, issuers, rules, groups, accounts, workspaces and
  // telemetry destinations; not invites, memberships, user profiles or webhooks.
  for (const OpSpec* op :
       {&kOpOrganizationExternalKeyServiceNew, &kOpOrganizationWorkspaceServiceNew,
        &kOpBetaOrganizationRBACGroupServiceNew,
        &kOpBetaOrganizationTelemetryDestinationServiceNew}) {
    EXPECT_TRUE(op->conservative_retries) << op->name;
  }
  // The external storage create is in this list too, although it also makes a new resource. Both
  // lists are samples, so a new create row is not covered until it is added to one of them.
  for (const OpSpec* op :
       {&kOpOrganizationInviteServiceNew, &kOpOrganizationWorkspaceMemberServiceAdd,
        &kOpUserProfileServiceNew, &kOpBetaOrganizationWebhookServiceNew,
        &kOpBetaOrganizationExternalStorageServiceNew}) {
    EXPECT_FALSE(op->conservative_retries) << op->name;
  }
  // A membership records the member it added; the action-link create records nothing.
  EXPECT_EQ(kOpOrganizationRBACGroupMemberServiceAdd.created_id_key,
            "quorvelid.organization.rbac_group.member.id");
  EXPECT_EQ(kOpBetaOrganizationSpendLimitServiceSet.created_id_key,
            "quorvelid.organization.spend_limit.id");
  EXPECT_EQ(kOpUserProfileActionURLServiceNew.created_id_key, "");
  EXPECT_EQ(kOpBetaOrganizationVoruneTagBundleTargetServiceNew.created_id_key, "");

  // A membership's reply has no id of its own: the created id is the member's key in it.
  struct Created {
    // The row under test, the reply text handed to its hook, and the identifier that must be found
    // in that text.
    const OpSpec& op;
    std::string reply;
    std::optional<std::string> id;  // none: no attribute
  } created[] = {
      {kOpOrganizationRBACGroupMemberServiceAdd, R"({"rbac_group_id":"g1","user_id":"u1"})", "u1"},
      {kOpBetaOrganizationRBACGroupMemberServiceAdd, R"({"user_id":"u2"})", "u2"},
      {kOpOrganizationWorkspaceMemberServiceAdd, R"({"workspace_id":"w1","user_id":"u3"})", "u3"},
      {kOpOrganizationWorkspaceServiceAccountServiceAdd,
       R"({"workspace_id":"w1","service_account_id":"sa1"})", "sa1"},
      {kOpOrganizationServiceAccountWorkspaceServiceAdd,
       R"({"service_account_id":"sa1","workspace_id":"w2"})", "w2"},
      {kOpOrganizationFederationRuleWorkspaceServiceAdd,
       R"({"federation_rule_id":"r1","workspace_id":"w3"})", "w3"},
      {kOpOrganizationFederationRuleWorkspaceServiceAdd, R"({"id":"w4"})", std::nullopt},
      {kOpOrganizationRBACGroupServiceNew, R"({"id":"g2","user_id":"u9"})", "g2"},
  };
  // The hook must pick the key that fits the row, not the first id-like one. Two replies hold the
  // same pair of keys: the add of a service account to a workspace yields "sa1" from
  // service_account_id, while the add of a workspace to a service account yields "w2" from
  // workspace_id. A plain create reads "id" and ignores a user_id beside it, giving "g2" and not
  // "u9".
  for (const Created& c : created) {
    // The same single identifier serves for every row, the group create included. Its value plays
    // no part in the expected result, which comes from the reply alone.
    sdk::RequestConfig config = Applied(c.op, {"parent"});
    // Fatal because the hook is called on the next line and an unset one could not be.
    ASSERT_TRUE(config.open_telemetry.created_id_hook) << c.op.name;
    auto attribute = config.open_telemetry.created_id_hook(c.reply);
    // A membership reply that has only "id" gives no attribute: the hook does not fall back from
    // the member's key to "id". The continue keeps the checks below from dereferencing the empty
    // result.
    if (!c.id) {
      EXPECT_FALSE(attribute) << c.op.name;
      continue;
    }
    ASSERT_TRUE(attribute) << c.op.name;
    // The attribute is filed under the key named in the row, so the field compared directly
    // further up and the hook's result have to agree.
    EXPECT_EQ(attribute->first, c.op.created_id_key);
    EXPECT_EQ(attribute->second, *c.id) << c.op.name;
  }

  // The download asks for the archive's bytes.
  sdk::RequestConfig download =
      Applied(kOpBetaOrganizationPluginVersionServiceDownload, {"p", "v"});
  EXPECT_EQ(download.request.headers.Get("Accept"), "application/binary");
  // The header and the result kind are separate settings of the row: one tells the service what to
  // send, the other tells the client how to treat the reply. They have to change together.
  EXPECT_EQ(kOpBetaOrganizationPluginVersionServiceDownload.result, ResultKind::kBinary);

  // Content query keys keep user text out of spans; the users list names its cursor.
  struct Content {
    // The keys are compared as an ordered list. An empty list is an expectation too: the artifacts
    // and summary rows must name no content key.
    const OpSpec& op;
    std::vector<std::string> keys;
  } content[] = {
      {kOpOrganizationAnalyticsUserServiceList, {"page"}},
      {kOpOrganizationAnalyticsSkillServiceList, {"filter"}},
      {kOpBetaOrganizationAnalyticsConnectorServiceList, {"filter"}},
      {kOpBetaOrganizationAnalyticsArtifactServiceList, {}},
      {kOpOrganizationAnalyticsSummaryServiceList, {}},
  };
  for (const Content& c : content) {
    EXPECT_EQ(Applied(c.op, {}).open_telemetry.span_content_query_params, c.keys) << c.op.name;
  }
  // Three list rows with three different page kinds. The kind is set per row, so a family's lists
  // cannot be assumed to share one.
  EXPECT_EQ(kOpBetaOrganizationAnalyticsCostServiceList.page, PageKind::kReportPageCursor);
  EXPECT_EQ(kOpBetaOrganizationWebhookServiceList.page, PageKind::kPage);
  EXPECT_EQ(kOpOrganizationExternalKeyServiceList.page, PageKind::kPageCursor);
}

// With several identifiers missing, the error names the first in path order. Two empty ones report
// plugin_id; once the plugin is given as "p", the same call reports target. An empty identifier is
// an error and does not produce a path with an empty segment.
TEST(OrgOpsTest, ParentIdentifierIsTestedFirst) {
  const OpSpec& op = kOpBetaOrganizationPluginInstallationSettingServiceRemove;
  for (auto [ids, message] :
       {std::pair{std::vector<std::string>{"", ""}, "missing required plugin_id parameter"},
        std::pair{std::vector<std::string>{"p", ""}, "missing required target parameter"}}) {
    auto path = sdk::OperationPath(op, ids);
    // Fatal because the message is read from the error, which exists only when no path was
    // produced.
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().message(), message);
  }
}

// Selects rows by the start of their name. The Beta forms need entries of their own because the
// match is anchored: "BetaOrganization..." does not start with "Organization". A new family has to
// be added here, or the naming test passes over its rows without a word.
bool InFamilies(std::string_view name) {
  for (std::string_view prefix :
       {"Organization", "BetaOrganization", "UserProfile", "BetaUserProfile", "BetaCompliance"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// The last word of a span: create for New..., retrieve for Get, else the method in snake case.
std::string VerbWord(std::string_view method) {
  std::string m(method);
  // Replaces the prefix and keeps the rest, so NewEnrollmentURL becomes CreateEnrollmentURL and
  // later create_enrollment_url. A bare New becomes Create.
  if (m.starts_with("New")) m = "Create" + m.substr(3);
  // Only the exact name is replaced, unlike New above: a longer name that starts with Get would
  // keep its get.
  if (m == "Get") m = "Retrieve";
  std::string out;
  for (size_t i = 0; i < m.size(); ++i) {
    // The casts to unsigned char are needed because the cctype functions are undefined for
    // negative values other than EOF, and plain char may be signed.
    bool upper = std::isupper(static_cast<unsigned char>(m[i]));
    // A capital starts a word when the character before it is not a capital, or when a lower-case
    // letter follows it. This keeps acronyms whole: in CreateEnrollmentURL the U follows a "t" and
    // gets an underscore, while R and L follow capitals with no lower-case letter after them and
    // get none. The test for i > 0 avoids a leading underscore and guards the look back at m[i -
    // 1].
    bool word_start = upper && i > 0 &&
                      (!std::isupper(static_cast<unsigned char>(m[i - 1])) ||
                       (i + 1 < m.size() && std::islower(static_cast<unsigned char>(m[i + 1]))));
    if (word_start) out += '_';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(m[i])));
  }
  return out;
}

TEST(OrgOpsTest, EveryRowOfTheFamiliesFollowsTheNamingRules) {
  // Counted so that the loop cannot pass by matching nothing, for instance after a change of the
  // name prefixes; the check after the loop needs at least one row.
  size_t rows = 0;
  for (const OpSpec* op : kAllOps) {
    std::string_view name = op->name;
    if (!InFamilies(name)) continue;
    ++rows;
    SCOPED_TRACE(name);
    // The part after the first dot is the method. In a name without a dot, find returns npos,
    // adding one wraps to zero, and the whole name is taken.
    std::string_view method = name.substr(name.find('.') + 1);
    // The leading dot makes the last word match as a whole: ".remove" is not satisfied by a longer
    // word that merely ends in "remove".
    EXPECT_TRUE(std::string_view(op->span_name).ends_with("." + VerbWord(method)));
    EXPECT_EQ(op->beta, name.starts_with("Beta"));
    // Holds in both directions: a method named List must return a page, and a row that returns a
    // page must be named exactly List.
    EXPECT_EQ(op->result == ResultKind::kPage, method == "List");
  }
  EXPECT_GT(rows, 0u);
}

}  // namespace
}  // namespace kiv::api
