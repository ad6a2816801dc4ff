// A generated request union: its encoding and its choice when read back from JSON.
#include <gtest/gtest.h>

#include <string>

#include <kiv/api/agents.h>
#include <kiv/json/document.h>
#include <kiv/json/union.h>

namespace kiv::api {
namespace {

// Follows one union through its states: empty, one member, then two. Assigning of_quorvelid leaves
// of_custom in place, so the last encoding fails. Printing still works and shows both members,
// with Type blank because the encoder supplies the constant without storing it.
TEST(ParamUnionTest, EncodesItsOnePresentMember) {
  BetaManagedAgentsSkillParamsUnion u;
  EXPECT_EQ(json::Marshal(u).value(), "null");
  u.of_custom = BetaManagedAgentsCustomSkillParams{};
  // The required member and the constant are written even when empty.
  EXPECT_EQ(json::Marshal(u).value(), R"({"skill_id":"","type":"custom"})");
  u.of_custom->version = std::string("3");
  EXPECT_EQ(json::Marshal(u).value(), R"({"skill_id":"","version":"3","type":"custom"})");
  u.of_quorvelid = BetaManagedAgentsQuorvelidSkillParams{};
  auto r = json::Marshal(u);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "json: error calling MarshalJSON for type "
            "quorvelid.BetaManagedAgentsSkillParamsUnion: expected union to have only one present "
            "variant, got 2");
  EXPECT_EQ(u.DebugString(),
            "{OfQuorvelid:{SkillID: Version: Type:} OfCustom:{SkillID: Version:3 Type:}}");
}

// Checks the choice alone, without filling a union. Index 1 is the custom member, counted from
// zero after the quorvelid one. The key type matches one constant, and skill_id is there, so no
// required key is missing.
TEST(ParamUnionTest, ReadBackByItsRegisteredKey) {
  json::Document doc = json::Document::Parse(R"({"type":"custom","skill_id":"s"})");
  json::Exactness fit;
  auto r = json::ChooseVariant(BetaManagedAgentsSkillParamsUnion::Desc(), doc.root(), false, &fit);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(fit.const_match, 1u);
  EXPECT_EQ(fit.required_missing, 0u);
}

}  // namespace
}  // namespace kiv::api
