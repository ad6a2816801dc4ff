// Every generated call takes its typed request record, so that a body, a query or a header can be
// set without raw options. The calls that take none are listed here with the reason; the list
// is checked both ways, so it shrinks as records are added and cannot hide a call that has one.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include <kiv/api/ops.h>

namespace kiv::sdk {
namespace {

// Calls whose only inputs are the ids of their path: nothing travels in a query, a header or a
// body, so they take no request record.
const std::set<std::string_view> kTakeOnlyTheirPath = {
    "OrganizationService.Get",
    "OrganizationAPIKeyService.Get",
    "OrganizationComplianceSettingService.Get",
    "OrganizationExternalKeyService.Get",
    "OrganizationExternalKeyService.Delete",
    "OrganizationExternalKeyService.Validate",
    "OrganizationInviteService.Get",
    "OrganizationInviteService.Delete",
    "OrganizationFederationIssuerService.Get",
    "OrganizationFederationIssuerService.Archive",
    "OrganizationFederationRuleService.Get",
    "OrganizationFederationRuleService.Archive",
    "OrganizationUserService.Get",
    "OrganizationUserService.Remove",
    "OrganizationRBACGroupService.Get",
    "OrganizationRBACGroupService.Delete",
    "OrganizationRBACRoleService.Get",
    "OrganizationServiceAccountService.Get",
    "OrganizationServiceAccountService.Archive",
    "OrganizationWorkspaceService.Get",
    "OrganizationWorkspaceService.Archive",
    "OrganizationSpendLimitIncreaseRequestService.Get",
    // The beta administration calls below carry no beta tags of the caller's.
    "BetaOrganizationService.Get",
    "BetaOrganizationAPIKeyService.Get",
    "BetaOrganizationInviteService.Get",
    "BetaOrganizationInviteService.Delete",
    "BetaOrganizationUserService.Get",
    "BetaOrganizationUserService.Remove",
    "BetaOrganizationExternalKeyService.Get",
    "BetaOrganizationExternalKeyService.Delete",
    "BetaOrganizationExternalKeyService.Validate",
    "BetaOrganizationRBACGroupService.Get",
    "BetaOrganizationRBACGroupService.Delete",
    "BetaOrganizationRBACRoleService.Get",
    "BetaOrganizationSpendLimitService.Get",
    "BetaOrganizationSpendLimitService.Delete",
    "BetaOrganizationSpendLimitIncreaseRequestService.Get",
};

TEST(OpsParamsTest, EveryCallTakesItsRecordUnlessListed) {
  std::set<std::string_view> seen;
  for (const api::OpSpec* op : api::kAllOps) {
    seen.insert(op->name);
    const bool listed = kTakeOnlyTheirPath.contains(op->name);
    if (op->params.empty()) {
      EXPECT_TRUE(listed) << op->name << " takes no request record";
    } else {
      EXPECT_FALSE(listed) << op->name << " takes " << op->params << ": drop it from the list";
    }
  }
  // A listed name that is no call any more is a stale entry.
  for (std::string_view name : kTakeOnlyTheirPath) {
    EXPECT_TRUE(seen.contains(name)) << name << " is no call";
  }
}

// A call that takes a record names the one of its own service and verb (a row copied from
// another call keeps the other's record otherwise); a stream shares the record of the call that
// it streams.
TEST(OpsParamsTest, RecordsAreNamedAfterTheirCall) {
  const std::map<std::string_view, std::string_view> kShared = {
      {"MessageService.NewStreaming", "MessageNewParams"},
      {"BetaMessageService.NewStreaming", "BetaMessageNewParams"},
      {"MessageBatchService.ResultsStreaming", "MessageBatchResultsParams"},
      {"BetaMessageBatchService.ResultsStreaming", "BetaMessageBatchResultsParams"},
      {"BetaSessionEventService.StreamEvents", "BetaSessionEventStreamParams"},
      {"BetaSessionThreadEventService.StreamEvents", "BetaSessionThreadEventStreamParams"},
      {"BetaBedrockSessionEventService.StreamEvents", "BetaBedrockSessionEventStreamParams"},
      {"BetaBedrockSessionThreadEventService.StreamEvents",
       "BetaBedrockSessionThreadEventStreamParams"},
  };
  for (const api::OpSpec* op : api::kAllOps) {
    if (op->params.empty()) continue;
    std::string want(op->name);
    want.erase(want.find("Service."), 8);
    want += "Params";
    if (auto it = kShared.find(op->name); it != kShared.end()) want = it->second;
    EXPECT_EQ(op->params, want) << op->name;
  }
}

}  // namespace
}  // namespace kiv::sdk
