/*
 * Checks the tables that describe the API to the apply code: the fields of each resource, the
 * references a field may hold, and the operations that serve a kind. FieldOf goes from resource
 * name to field path in one step, and the tests compare the rows it finds with fixed expectations.
 * An unknown resource, field or kind comes back as nullptr, which the tests use both to guard
 * their reads and to show that something is left out on purpose.
 */
#include "apply/api_schema.h"

#include <gtest/gtest.h>

#include <string>

#include <kiv/api/ops.h>

namespace kiv::apply {
namespace {

// The result points into the resource's own list of fields, so the loop has to bind by reference;
// the address of a copy would dangle. Null means either an unknown resource or an unknown path.
const ApiField* FieldOf(std::string_view resource, std::string_view path) {
  const ApiResource* r = FindApiResource(resource);
  if (r == nullptr) return nullptr;
  for (const ApiField& f : r->fields) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

// The rows that the kinds' rules lean on, as the API description gives them.
TEST(ApiSchemaTest, FieldsOfTheBodiesAndReplies) {
  // `list` speaks of the field itself, not of what surrounds it: resources[].authorization_token
  // lies inside a list but is a single value, so its flag is false.
  struct Case {
    std::string_view resource, path;
    bool in_create, in_response, list;
  };
  const Case cases[] = {
      {"beta.skills", "files", true, false, true},
      {"beta.deployments", "resources[].authorization_token", true, false, false},
      {"beta.deployments", "schedule.last_run_at", false, true, false},
      {"beta.deployments", "schedule.upcoming_runs_at", false, true, true},
      {"beta.agents", "model.speed", true, true, false},
      {"beta.bedrock.agents", "model.speed", false, true, false},
      {"beta.bedrock.agents", "mcp_servers[].gateway_arn", true, true, false},
      {"beta.bedrock.memory_stores", "backend.type", true, true, false},
  };
  for (const Case& c : cases) {
    const ApiField* f = FieldOf(c.resource, c.path);
    ASSERT_NE(f, nullptr) << c.resource << " " << c.path;
    EXPECT_EQ(f->in_create, c.in_create) << c.path;
    EXPECT_EQ(f->in_response, c.in_response) << c.path;
    EXPECT_EQ(f->list, c.list) << c.path;
  }
  // Both resources were found by the cases above, so a null here can only mean that the field is
  // absent.
  EXPECT_EQ(FieldOf("beta.skills", "name"), nullptr);
  EXPECT_EQ(FieldOf("beta.bedrock.agents", "mcp_servers[].url"), nullptr);
  EXPECT_EQ(FindApiResource("beta.sessions"), nullptr);

  const ApiResource* agents = FindApiResource("beta.agents");
  ASSERT_NE(agents, nullptr);
  // Strictly rising paths prove two things at once: the fields are sorted, and no path occurs
  // twice.
  for (size_t i = 1; i < agents->fields.size(); ++i) {
    EXPECT_LT(agents->fields[i - 1].path, agents->fields[i].path);
  }
}

TEST(ApiSchemaTest, References) {
  const ApiField* skills = FieldOf("beta.agents", "skills");
  ASSERT_NE(skills, nullptr);
  ASSERT_EQ(skills->references.size(), 2u);
  EXPECT_EQ(skills->references[0].type, "quorvelid");
  EXPECT_EQ(skills->references[1].type, "custom");
  EXPECT_EQ(skills->references[1].id_field, "skill_id");

  const ApiField* environment = FieldOf("beta.deployments", "environment_id");
  ASSERT_NE(environment, nullptr);
  ASSERT_EQ(environment->references.size(), 1u);
  EXPECT_EQ(environment->references[0].resource, "beta.environments");
  EXPECT_EQ(environment->references[0].id_field, "");

  const ApiField* roster = FieldOf("beta.bedrock.agents", "multiagent.agents");
  ASSERT_NE(roster, nullptr);
  ASSERT_EQ(roster->references.size(), 1u);
  // A Bedrock roster refers to Bedrock agents, not to the beta.agents of the other platform.
  EXPECT_EQ(roster->references[0].resource, "beta.bedrock.agents");
  EXPECT_TRUE(FieldOf("beta.bedrock.agents", "skills")->references.empty());
}

// Each side routes its own kinds; skills are called by hand and Bedrock has only two kinds.
TEST(ApiSchemaTest, KindOpsPerPlatform) {
  const KindOps* agent = FindKindOps("agent", false);
  ASSERT_NE(agent, nullptr);
  // Operations are compared by address, so the entry has to point at this very object. An agent's
  // destroy is the archive call.
  EXPECT_EQ(agent->get, &api::kOpBetaAgentServiceGet);
  EXPECT_EQ(agent->destroy, &api::kOpBetaAgentServiceArchive);
  const KindOps* bedrock_store = FindKindOps("memory_store", true);
  ASSERT_NE(bedrock_store, nullptr);
  EXPECT_EQ(bedrock_store->create, &api::kOpBetaBedrockMemoryStoreServiceNew);
  EXPECT_EQ(bedrock_store->update, &api::kOpBetaBedrockMemoryStoreServiceUpdate);
  for (std::string_view kind : {"environment", "vault", "deployment"}) {
    // The second argument picks the platform, true for Bedrock, so the same name can be known on
    // one side and null on the other.
    EXPECT_NE(FindKindOps(kind, false), nullptr) << kind;
    EXPECT_EQ(FindKindOps(kind, true), nullptr) << kind;
  }
  EXPECT_EQ(FindKindOps("skill", false), nullptr);
  EXPECT_EQ(FindKindOps("skill", true), nullptr);
  EXPECT_EQ(FindKindOps("session", false), nullptr);
}

}  // namespace
}  // namespace kiv::apply
