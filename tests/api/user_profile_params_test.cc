// The request bodies of the user-profile calls and of a review case's answer, byte for byte:
// the workspace and beta names never reach a body, unset members stay out, members marked
// always go out even when empty, a union writes its one set variant and an empty union entry
// of a map goes out as null.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <kiv/api/organization_params.h>
#include <kiv/api/user_profiles_params.h>
#include <kiv/base/time.h>
#include <kiv/json/opt.h>
#include <kiv/json/param_encode.h>

namespace kiv::api {
namespace {

// A failed encode becomes text starting with "error: ", so expected failures sit in the same table
// of strings as expected bodies.
std::string Encode(const auto& v) {
  auto r = json::Marshal(v);
  return r ? *r : "error: " + r.error().message();
}

// 2026-01-05T10:00:00.120Z
base::Time Onboarded() { return base::Time::FromUnix(1767607200, 120'000'000); }

// All parameters are filled in first, and the table encodes them as it is initialized. A change
// made to a parameter after the table would not be seen by its case.
TEST(UserProfileParamsTest, EncodesExactJSON) {
  UserProfileUpdateParams workspace_only;
  workspace_only.quorvelid_workspace_id = "wrkspc_1";

  UserProfileNewParams created;
  created.name = "Ada";
  created.access_type = "passthrough";
  created.external_user_details.country = "DE";
  // The 120,000,000 nanoseconds go out as ".12Z": the fraction is written without its trailing
  // zero.
  created.external_user_details.onboarded_at = Onboarded();
  created.external_user_details.entity_type = "business";
  // The keys are given as b, a but std::map keeps them sorted, so the body has "a" before "b".
  created.metadata = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
  // The update gets the same values as the create, and its case compares the two encodings instead
  // of repeating the literal. It therefore relies on the create case to pin the actual text.
  UserProfileUpdateParams updated;
  updated.name = "Ada";
  updated.access_type = "passthrough";
  updated.external_user_details = created.external_user_details;
  updated.metadata = created.metadata;

  UserProfileActionURLNewParams enroll;
  // Emplacing the variant is enough: its "type" is written as "enroll_end_user" without being set
  // here.
  enroll.action.of_enroll_end_user.emplace();

  BetaUserProfileUpdateParams beta_headers_only;
  beta_headers_only.quorvelid_workspace_id = "wrkspc_1";
  beta_headers_only.quorvelid_beta = std::vector<std::string>{"user-profiles-2026-09-04"};

  BetaUserProfileNewParams attested;
  // An explicit null differs from an unset member: this name goes out as "name":null, while an
  // unset one leaves no key.
  attested.name = json::Opt<std::string>::Null();
  // The map must exist before the dereferences below add entries to it. They are added as
  // withdrawn, policy, list and come out sorted as list, policy, withdrawn.
  attested.policy_attestations.emplace();
  (*attested.policy_attestations)["withdrawn"];  // no variant set: sent as null
  (*attested.policy_attestations)["policy"].of_policy.emplace();
  (*attested.policy_attestations)["list"].of_list.emplace();  // its id goes out even when ""

  // An untouched action leaves no key in the request, giving "{}". The same kind of empty union
  // encoded by itself gives null, as the empty action union case shows.
  BetaUserProfileActionURLNewParams no_action;
  BetaUserProfileActionURLNewParams beta_enroll;
  beta_enroll.action.of_enroll_end_user.emplace();

  BetaUserProfileProviderGoogleDataControlUpdateParams unchanged;
  unchanged.quorvelid_workspace_id = "wrkspc_1";

  BetaUserProfileProviderGoogleDataControlUpdateParams controls;
  // Each level is created before the one inside it is reached: first the variant, then its map,
  // then the entries.
  controls.cmek.of_enabled.emplace();
  controls.cmek.of_enabled->external_key_ids = std::map<std::string, std::string>{{"us", "exk_1"}};
  controls.storage.of_enabled.emplace();
  controls.storage.of_enabled->buckets.emplace();
  (*controls.storage.of_enabled->buckets)["us"].bucket_name = "b-us";
  (*controls.storage.of_enabled->buckets)["eu"];  // both members are always written

  // Setting both variants makes the encode fail instead of picking one. The case expects the whole
  // error text, in which the message for the union appears twice, ending in "got 2".
  BetaUserProfileProviderGoogleDataControlUpdateParams storage_off;
  storage_off.storage.of_disabled.emplace();
  storage_off.storage.of_enabled.emplace();

  BetaComplianceReviewCaseRespondParams respond;
  respond.determination = "violation";
  respond.policy_categories = std::vector<std::string>{"fraud"};
  // This makes two default verdicts and only the first is filled in. The second goes out as
  // {"item_id":""}, so it is neither dropped nor sent as null.
  respond.verdicts.emplace(2);
  (*respond.verdicts)[0].item_id = "msg_1";
  (*respond.verdicts)[0].determination = "violation";
  (*respond.verdicts)[0].policy_category = "fraud";
  // The review answer expected below has no key for this value.
  respond.quorvelid_beta = std::vector<std::string>{"compliance-2026-01-01"};

  // The two texts are std::string, so the comparison is by content and a failure prints both in
  // full.
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"empty update", Encode(UserProfileUpdateParams{}), "{}"},
      {"workspace is a header", Encode(workspace_only), "{}"},
      {"create", Encode(created),
       R"({"name":"Ada","access_type":"passthrough","external_user_details":{"country":"DE",)"
       R"("onboarded_at":"2026-01-05T10:00:00.12Z","entity_type":"business"},)"
       R"("metadata":{"a":"1","b":"2"}})"},
      {"update as create", Encode(updated), Encode(created)},
      {"enroll action", Encode(enroll), R"({"action":{"type":"enroll_end_user"}})"},
      {"empty action union", Encode(UserProfileActionUnionParam{}), "null"},
      {"empty action record", Encode(UserProfileEnrollEndUserActionParam{}),
       R"({"type":"enroll_end_user"})"},
      {"beta headers only", Encode(beta_headers_only), "{}"},
      {"attestations", Encode(attested),
       R"({"name":null,"policy_attestations":{"list":{"eligibility_list_id":"","type":"list"},)"
       R"("policy":{"type":"policy"},"withdrawn":null}})"},
      {"beta no action", Encode(no_action), "{}"},
      {"beta enroll twin", Encode(beta_enroll), Encode(enroll)},
      {"controls unchanged", Encode(unchanged), "{}"},
      {"controls", Encode(controls),
       R"({"cmek":{"external_key_ids":{"us":"exk_1"},"type":"enabled"},)"
       R"("storage":{"buckets":{"eu":{"bucket_name":"","project_number":""},)"
       R"("us":{"bucket_name":"b-us","project_number":""}},"type":"enabled"}})"},
      {"storage enabled without buckets", Encode(BetaGoogleManagedStorageEnabledParams{}),
       R"({"type":"enabled"})"},
      {"storage two variants", Encode(storage_off),
       "error: json: error calling MarshalJSON for type "
       "quorvelid.BetaGoogleManagedStorageControlParamsUnion: "
       "json: error calling MarshalJSON for type "
       "quorvelid.BetaGoogleManagedStorageControlParamsUnion: "
       "expected union to have only one present variant, got 2"},
      {"review answer", Encode(respond),
       R"({"determination":"violation","policy_categories":["fraud"],"verdicts":[)"
       R"({"determination":"violation","item_id":"msg_1","policy_category":"fraud"},)"
       R"({"item_id":""}]})"},
      {"empty verdict", Encode(BetaComplianceReviewVerdictParam{}), R"({"item_id":""})"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports all differing cases, each by
  // its label.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(UserProfileParamsTest, QueryAndHeaders) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The statuses are set before the limit, yet "limit" comes first in the expected pairs: the
  // order is that of AppendQuery, not of the assignments.
  UserProfileListParams list;
  list.enforcement_status = std::vector<std::string>{"pending", "banned"};
  list.limit = 10;
  // A null header value is still sent, as an empty string, so the pair is present in the expected
  // headers.
  list.quorvelid_workspace_id = json::Opt<std::string>::Null();
  Pairs query, headers;
  list.AppendQuery(&query);
  list.AppendHeaders(&headers);
  // Two statuses are two pairs in order; an empty order and order_by send no key.
  EXPECT_EQ(query, (Pairs{{"limit", "10"},
                          {"enforcement_status[]", "pending"},
                          {"enforcement_status[]", "banned"}}));
  EXPECT_EQ(headers, (Pairs{{"quorvelid-workspace-id", ""}}));

  // The policy that names the list goes out even when empty.
  BetaUserProfileEligibilityListListParams lists;
  // A separate vector keeps the pairs of the first query out of this comparison.
  Pairs list_query;
  lists.AppendQuery(&list_query);
  EXPECT_EQ(list_query, (Pairs{{"policy", ""}}));
}

// This is the decoding direction: "type" decides which member of the union is filled.
TEST(UserProfileParamsTest, AttestationUnionReadsBackByType) {
  BetaUserProfileNewParams p;
  ASSERT_TRUE(p.UnmarshalJSON(
      R"({"policy_attestations":{"a":{"type":"list","eligibility_list_id":"elst_1"}}})"));
  ASSERT_TRUE(p.policy_attestations.has_value());
  // Unlike operator[], at does not insert a missing key, so a lost entry cannot pass as an empty
  // union.
  const auto& a = p.policy_attestations->at("a");
  ASSERT_TRUE(a.of_list.has_value());
  EXPECT_EQ(a.of_list->eligibility_list_id, "elst_1");
  // Only the named variant may be set, because a union with two set variants could not be encoded
  // again.
  EXPECT_FALSE(a.of_policy.has_value());
}

}  // namespace
}  // namespace kiv::api
