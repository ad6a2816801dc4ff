// Received organization and user-profile settings that a caller may send back (key configs,
// attestations, bucket references, spend-limit scopes): ToParam gives the request twin, which
// encodes exactly what was received, keys this client does not declare included, while its own
// members stay empty.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include <kiv/api/organization_params.h>
#include <kiv/api/organization_unions.h>
#include <kiv/api/user_profiles_params.h>
#include <kiv/api/user_profiles_records.h>
#include <kiv/json/document.h>
#include <kiv/json/param_encode.h>

namespace kiv::api {
namespace {

std::string Encode(const auto& v) {
  auto r = json::Marshal(v);
  return r ? *r : "error: " + r.error().message();
}

// Sends `received` back through the ToParam of Record; also checks that the twin's own members
// are left empty, its override alone standing for the value.
template <class Record>
std::string SentBack(json::View received) {
  const auto param = Record(received).ToParam();
  EXPECT_EQ(param.meta.Override(), received.RawJSON());
  auto empty = param;
  empty.meta = {};
  EXPECT_TRUE(empty.IsZero());
  return Encode(param);
}

TEST(ReceivedToParamTest, EncodesAsReceivedWithUndeclaredKeys) {
  struct Case {
    std::string_view name;
    std::string_view received;
    std::function<std::string(json::View)> sent_back;
  };
  const Case cases[] = {
      {"aws key", R"({"type":"aws","kms_arn":"arn:1","region":null,"note":"kept"})",
       SentBack<AWSExternalKeyConfig>},
      {"gcp key", R"({"key_name":"k","type":"gcp","project":{"id":7}})",
       SentBack<GCPExternalKeyConfig>},
      {"beta aws key", R"({"kms_arn":"arn:1","type":"aws","region":"eu","role_arn":null,"x":1})",
       SentBack<BetaAWSExternalKeyConfig>},
      {"beta gcp key", R"({"type":"gcp","key_name":"k","x":[1,2]})",
       SentBack<BetaGCPExternalKeyConfig>},
      {"attestation list", R"({"type":"list","eligibility_list_id":"el_1","since":"2026"})",
       SentBack<BetaUserProfilePolicyAttestationListMatch>},
      {"attestation policy", R"({"type":"policy","version":3})",
       SentBack<BetaUserProfilePolicyAttestationDefinition>},
      {"bucket", R"({"bucket_name":"b","project_number":"12","location":"eu"})",
       SentBack<BetaGoogleManagedBucketReference>},
      {"user scope", R"({"type":"user","user_id":"u_1","email":"a@b"})",
       SentBack<BetaSpendLimitUserScope>},
      {"organization scope", R"({"type":"organization","x":true})",
       SentBack<BetaSpendLimitOrganizationScope>},
      {"workspace scope", R"({"workspace_id":"w_1","type":"workspace","name":"n"})",
       SentBack<BetaSpendLimitWorkspaceScope>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Document doc = json::Document::Parse(std::string(c.received));
    EXPECT_EQ(c.sent_back(doc.root()), c.received);
  }
}

// The forms that no request takes have no way back.
template <class Record>
constexpr bool kHasToParam = requires(const Record& r) { r.ToParam(); };
static_assert(!kHasToParam<AzureExternalKeyConfig>);
static_assert(!kHasToParam<BetaAzureExternalKeyConfig>);
static_assert(!kHasToParam<BetaUserProfilePolicyAttestationUnspecified>);
static_assert(!kHasToParam<SpendLimitUserScope>);
static_assert(!kHasToParam<BetaSpendLimitSeatTierScope>);

}  // namespace
}  // namespace kiv::api
