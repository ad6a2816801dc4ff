/*
 * Checks the rule tables that describe each resource kind and the small helpers that read
 * versions, timestamps and archive marks out of loosely typed server objects. The first and last
 * tests query a registry built by FirstPartyRegistry, while the middle one fills in KindRules by
 * hand so that one rule at a time is in play. No test touches disk or network.
 */
#include "apply/model.h"

#include <gtest/gtest.h>

#include "apply/kinds.h"

namespace kiv::apply {
namespace {

TEST(ModelTest, KindForID) {
  Registry registry = FirstPartyRegistry();
  // The tail is 24 characters long. The near misses are 23 characters, 25 characters, and 24 bytes
  // whose last two encode one non-ASCII letter, so neither length alone nor a loose letter test
  // would pass them all.
  const std::string tail = "0123456789abcdefghijABCD";
  struct Case {
    std::string id;
    std::optional<Kind> want;
  };
  const Case cases[] = {
      {"agent_" + tail, "agent"},
      {"depl_sched_" + tail, "deployment"},
      {"vlt_" + tail, "vault"},
      {"agent_" + tail.substr(1), std::nullopt},
      {"agent_" + tail + "x", std::nullopt},
      {"agent_" + tail.substr(2) + "\xc3\xa9", std::nullopt},
      {"agent_Sub_" + tail, std::nullopt},
      {"agent__" + tail, std::nullopt},
      {"robot_" + tail, std::nullopt},
      {"agent" + tail, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(registry.KindForID(c.id), c.want) << c.id;
}

TEST(ModelTest, VersionsAndArchiving) {
  // A large whole number must come out as plain digits: 1e21 becomes a 1 with 21 zeros, not
  // exponent form.
  Value e21(1e21);
  EXPECT_EQ(FormatVersion(&e21), "1000000000000000000000");
  Value three(3.0), literal(Number::Literal("7")), text("v2");
  EXPECT_EQ(FormatVersion(&three), "3");
  EXPECT_EQ(FormatVersion(&literal), "7");
  EXPECT_EQ(FormatVersion(&text), "v2");
  EXPECT_EQ(FormatVersion(nullptr), "");

  // Text turns into a number only under version_is_int and only when it is a whole number, so
  // "1.5" stays text even there. Empty text gives no value at all.
  KindRules ints, texts;
  ints.version_is_int = true;
  EXPECT_EQ(VersionValue("12", ints), Value(12));
  EXPECT_EQ(VersionValue("1.5", ints), Value("1.5"));
  EXPECT_EQ(VersionValue("12", texts), Value("12"));
  EXPECT_EQ(VersionValue("", ints), std::nullopt);

  KindRules archived;
  archived.archived_field = "archived_at";
  // A field that is present counts as archived even when its value is false; an empty string or a
  // missing field does not.
  EXPECT_TRUE(archived.IsArchived({{"archived_at", Value(false)}}));
  EXPECT_FALSE(archived.IsArchived({{"archived_at", Value("")}}));
  EXPECT_FALSE(archived.IsArchived({}));

  EXPECT_TRUE(IsNotFound(base::Error::Wrap("agent_x", ErrNotFound())));
  EXPECT_EQ(Hint(base::Error::Wrap("outer", WithHint(base::Error("inner"), "try again"))),
            "try again");
}

TEST(ModelTest, FirstPartyKinds) {
  Registry registry = FirstPartyRegistry();
  EXPECT_EQ(registry.order(), (std::vector<Kind>{"skill", "environment", "memory_store", "vault",
                                                 "agent", "deployment"}));
  EXPECT_TRUE(registry.IsLockfileName("VORUNE-LOCK.JSON"));
  // An unknown kind ranks after the six ordered ones, whose ranks therefore stay below 6.
  EXPECT_EQ(registry.Rank("robot"), 6u);

  const KindRules& skill = registry.RulesOrZero("skill");
  EXPECT_EQ(skill.immutable, (std::vector<std::string>{"display_name", "name"}));
  EXPECT_EQ(skill.write_only, std::vector<std::string>{"files"});
  EXPECT_TRUE(skill.payload_backed);

  const KindRules& agent = registry.RulesOrZero("agent");
  EXPECT_EQ(agent.clearable, (std::vector<std::string>{"description", "mcp_servers", "multiagent",
                                                       "skills", "system", "tools"}));
  EXPECT_EQ(agent.includes, (std::vector<std::string>{"mcp_servers", "tools"}));
  std::vector<std::string> ref_paths;
  for (const RefSlot& s : agent.refs) ref_paths.push_back(s.path);
  EXPECT_EQ(ref_paths,
            (std::vector<std::string>{"multiagent.agents", "multiagent.subagents.predefined_agents",
                                      "multiagent.workflows.predefined_agents", "skills"}));
  // The slot checked is the last one, "skills", so the order asserted just above matters here.
  const RefSlot& skills = agent.refs.back();
  EXPECT_EQ(skills.ref.to, std::vector<Kind>{"skill"});
  Target t{"skill", "skill_1", Value("v1"), true, true, true};
  EXPECT_EQ(skills.ref.Encode(t), Value(Object{{"type", Value("custom")},
                                               {"skill_id", Value("skill_1")},
                                               {"version", Value("v1")}}));

  const KindRules& depl = registry.RulesOrZero("deployment");
  EXPECT_EQ(depl.write_only, std::vector<std::string>{"resources[].authorization_token"});
  EXPECT_TRUE(depl.fields.at("schedule.last_run_at").computed);
  EXPECT_TRUE(depl.fields.at("schedule").summary);
  EXPECT_FALSE(registry.RulesOrZero("vault").fields.at("display_name").computed);
  EXPECT_TRUE(registry.RulesOrZero("vault").summary == std::vector<std::string>{"display_name"});

  // A timestamp that is not text reads as empty instead of being converted.
  EXPECT_EQ(UpdatedAt({{"updated_at", Value(5)}}), "");
  EXPECT_EQ(AgentVersion({{"version", Value(Number::Literal("7"))}}), "7");
}

}  // namespace
}  // namespace kiv::apply
