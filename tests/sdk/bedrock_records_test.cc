// The replies of the agents, sessions, threads and memory versions that Bedrock serves, read
// typed: each union chooses its kind by "type", an unknown kind keeps its keys and text, and the
// members that were raw before (session resources, tool configurations and schemas, a thread's
// agent, who wrote or redacted a version) hold their own records.
#include <gtest/gtest.h>

#include <string>

#include <kiv/api/bedrock.h>
#include <kiv/api/paged_items.h>
#include <kiv/json/param_encode.h>
#include <kiv/sdk/owned.h>

namespace kiv::sdk {
namespace {

using Session = Owned<api::BetaManagedAgentsBedrockSession>;
using ListItem = Owned<api::BetaManagedAgentsBedrockSessionListItem>;
using Thread = Owned<api::BetaManagedAgentsBedrockSessionThread>;
using Version = Owned<api::BetaManagedAgentsBedrockMemoryVersion>;
using Tool = Owned<api::BetaManagedAgentsBedrockAgentToolUnion>;

// Builds a T from JSON text for the tests below. A failed read is reported with EXPECT because the
// fatal ASSERT macros need a function returning void; the value is returned either way, and the
// caller's own checks then run on it.
template <class T>
T Read(const std::string& text) {
  T value;
  EXPECT_TRUE(value.UnmarshalJSON(text)) << text;
  return value;
}

// One session holds every resource kind its union knows plus two it does not, so a single read
// covers both the choice of a kind and the fallback.
TEST(BedrockRecordsTest, SessionResourcesChooseTheirKindByType) {
  using K = api::BetaManagedAgentsBedrockSessionResourceUnion::Kind;
  // The raw pieces are joined by the compiler into one text, which is why the commas between the
  // objects sit inside the pieces.
  auto session = Read<Session>(
      R"({"id":"sesn_1","status":"idle","resources":[)"
      R"({"type":"memory_store","id":"r1","memory_store_id":"ms_1","access":"read_only"},)"
      R"({"type":"s3_mount","id":"r2","mount_as":"read_write","is_output":true,"s3_uri":"s3://b/o"},)"
      R"({"type":"s3_object","id":"r3","mount_path":"/mnt/a.txt","region":"us-east-1"},)"
      R"({"type":"sandbox_path","id":"r4","path":"/work","is_output":false},)"
      R"({"type":"file","id":"r5","file_id":"file_1"},)"
      R"({"type":"S3_mount","id":"r6"}]})");
  EXPECT_EQ(session->Status().value, "idle");
  auto resources = session->Resources().value;
  // The count must hold before the loop, which uses the same index for the resources and for the
  // six expected kinds.
  ASSERT_EQ(resources.size(), 6u);
  // The last two have no kind: "file" is not among the union's names, and "S3_mount" differs from
  // "s3_mount" in one capital letter, so the match is case-sensitive.
  const K kinds[] = {K::kMemoryStore, K::kS3Mount, K::kS3Object,
                     K::kSandboxPath, K::kNone,    K::kNone};
  for (size_t i = 0; i < resources.size(); ++i) {
    EXPECT_EQ(resources[i].AsAny().kind(), kinds[i]) << resources[i].RawJSON();
  }

  // There are two ways to a typed resource. Get on the result of AsAny can come back empty and is
  // tested before use, while the As methods further down return the record directly.
  auto store = resources[0].AsAny().Get<api::BetaManagedAgentsBedrockMemoryStoreResource>();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->MemoryStoreID().value, "ms_1");
  EXPECT_EQ(store->Access().value, "read_only");
  EXPECT_FALSE(store->CreatedAt().field.Valid());  // required, yet absent: no failure

  auto mount = resources[1].AsS3Mount();
  EXPECT_EQ(mount.MountAs().value, "read_write");
  EXPECT_TRUE(mount.IsOutput().value);
  EXPECT_EQ(mount.S3URI().value, "s3://b/o");
  EXPECT_EQ(resources[2].AsS3Object().Region().value, "us-east-1");
  EXPECT_EQ(resources[3].AsSandboxPath().Path().value, "/work");
  // Validity and value are separate: the key is present, so the field is valid, and what it holds
  // is false. The value alone could not tell this from a missing key.
  EXPECT_TRUE(resources[3].IsOutput().field.Valid());
  EXPECT_FALSE(resources[3].IsOutput().value);

  // A kind this client does not know keeps its text and its shared keys.
  EXPECT_EQ(resources[4].ID().value, "r5");
  // The text is compared byte for byte, so file_id, which the test reads through no accessor, is
  // shown to survive.
  EXPECT_EQ(resources[4].RawJSON(), R"({"type":"file","id":"r5","file_id":"file_1"})");
}

// The list has a resource union of its own, narrower than the session's: "s3_mount" is a known
// kind in the test above but yields kNone here.
TEST(BedrockRecordsTest, ListItemsNameOnlyTheirMemoryStores) {
  using K = api::BetaManagedAgentsBedrockSessionListItemResourceUnion::Kind;
  auto item = Read<ListItem>(
      R"({"id":"sesn_1","status":"rescheduling","resource_arn":"arn:s","resources":[)"
      R"({"type":"memory_store","id":"r1","memory_store_id":"ms_1"},)"
      R"({"type":"s3_mount","id":"r2"}]})");
  EXPECT_EQ(item->Status().value, "rescheduling");
  EXPECT_EQ(item->ResourceARN().value, "arn:s");
  auto resources = item->Resources().value;
  ASSERT_EQ(resources.size(), 2u);
  // The kind is asserted before AsMemoryStore is used, so the id below is read from an element
  // known to be a memory store.
  ASSERT_EQ(resources[0].AsAny().kind(), K::kMemoryStore);
  EXPECT_EQ(resources[0].AsMemoryStore().MemoryStoreID().value, "ms_1");
  EXPECT_EQ(resources[1].AsAny().kind(), K::kNone);
  // The id is read from the union itself, which works without a known kind.
  EXPECT_EQ(resources[1].ID().value, "r2");
}

TEST(BedrockRecordsTest, AThreadsAgentIsAResolvedAgent) {
  using K = api::BetaManagedAgentsBedrockSessionThreadAgentEntryUnion::Kind;
  // The agent is nested three levels deep, with skills and tools that are unions again, so this
  // read checks that each level keeps its type.
  auto thread = Read<Thread>(
      R"({"id":"th_1","status":"running","agent":{"type":"agent","id":"agent_1","version":4,)"
      R"("skills":[{"type":"sandbox_path","path":"/skills"}],)"
      R"("tools":[{"type":"custom","name":"calc"}]},"workflow_run_id":"wf"})");
  auto agent = thread->Agent().value;
  ASSERT_EQ(agent.AsAny().kind(), K::kAgent);
  // The version is read through the agent record, while the skills and tools on the next lines are
  // read straight from the union. Both routes lead to the same object.
  EXPECT_EQ(agent.AsAgent().Version().value, 4);
  EXPECT_EQ(agent.Skills().value.at(0).AsSandboxPath().Path().value, "/skills");
  EXPECT_EQ(agent.Tools().value.at(0).Name().value, "calc");
  // The first-party workflow run is no key of a Bedrock thread.
  EXPECT_EQ(thread->ExtraFields().count("workflow_run_id"), 1u);

  // An advisor is not a kind of this union, so it reads as kNone, yet its name can still be read
  // through the union's shared accessor.
  auto advisor = Read<Thread>(R"({"id":"th_2","agent":{"type":"advisor","id":"a","name":"n"}})");
  EXPECT_EQ(advisor->Agent().value.AsAny().kind(), K::kNone);
  EXPECT_EQ(advisor->Agent().value.Name().value, "n");
}

// The created_by texts cover the three known actors, one type the union does not know, and one
// object with no type. The last has a session_id, yet it is not taken for a session actor: the
// type alone decides.
TEST(BedrockRecordsTest, VersionsNameWhoWroteAndWhoRedacted) {
  using K = api::BetaManagedAgentsBedrockMemoryActorUnion::Kind;
  struct Case {
    const char* created_by;
    K kind;
  } cases[] = {
      {R"({"type":"session_actor","session_id":"s","session_thread_id":"t","tool_use_id":"u"})",
       K::kSessionActor},
      {R"({"type":"person_actor","issuer":"idp","subject":"u1"})", K::kPersonActor},
      {R"({"type":"role_actor","arn":"arn:r","role_id":"AROA1"})", K::kRoleActor},
      {R"({"type":"api_actor","api_key_id":"k"})", K::kNone},  // first-party only
      {R"({"session_id":"s"})", K::kNone},
  };
  for (const auto& c : cases) {
    // Each actor is placed in an otherwise minimal version, so the union is read as a member of
    // its record and not by itself.
    auto version = Read<Version>(std::string(R"({"id":"v","created_by":)") + c.created_by + "}");
    EXPECT_EQ(version->CreatedBy().value.AsAny().kind(), c.kind) << c.created_by;
    // The raw text of the field must equal the input for every row, including those without a
    // kind.
    EXPECT_EQ(version->CreatedBy().field.Raw(), c.created_by);
  }

  auto version = Read<Version>(
      R"({"id":"v","operation":"modified","content":null,"created_by":{"type":"session_actor",)"
      R"("session_id":"s","session_thread_id":"t","tool_use_id":"u"},)"
      R"("redacted_by":{"type":"role_actor","arn":"arn:r","role_id":"AROA1"}})");
  // Two unions of the same type sit in one version. The writer is read here as a session actor and
  // the redactor below as a role, so neither is confused with the other.
  auto actor = version->CreatedBy().value.AsAny().Get<api::BetaManagedAgentsBedrockSessionActor>();
  ASSERT_TRUE(actor);
  EXPECT_EQ(actor->SessionThreadID().value, "t");
  EXPECT_EQ(actor->ToolUseID().value, "u");
  EXPECT_EQ(version->RedactedBy().value.AsRoleActor().RoleID().value, "AROA1");
  EXPECT_EQ(version->Operation().value, "modified");
  // The key is there and holds null, which IsNull reports; this is a different state from a key
  // that is absent.
  EXPECT_TRUE(version->Content().field.IsNull());  // the basic view
}

// A store's backend goes back in a next request as received, keys this client does not know
// included, whether it is resent as the union or as its managed kind.
TEST(BedrockRecordsTest, AStoresBackendGoesBackAsReceived) {
  // "tier" stands for a key the record does not know. It must come back in both forms sent below.
  auto store = Read<Owned<api::BetaManagedAgentsBedrockMemoryStore>>(
      R"({"id":"ms","backend":{"type":"managed","tier":"hot"}})");
  auto backend = store->Backend().value;
  // Both results are made before the loop starts, one from the union and one from its managed
  // record, and are held to the same text.
  for (const auto& sent :
       {json::Marshal(backend.ToParam()), json::Marshal(backend.AsManaged().ToParam())}) {
    // The result is tested before it is dereferenced, and a failure prints the encoder's message.
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(*sent, R"({"type":"managed","tier":"hot"})");
  }
}

// Covers the tool kinds whose configurations or schema are nested records, ending with a tool kind
// this union does not know.
TEST(BedrockRecordsTest, ToolsReadTheirConfigurationsAndSchemas) {
  using K = api::BetaManagedAgentsBedrockAgentToolUnion::Kind;
  auto memory = Read<Tool>(
      R"({"type":"memory_toolset_20261030","configs":[{"name":"memory_view","type":"memory_view",)"
      R"("enabled":false,"permission_policy":{"type":"always_ask"}}],)"
      R"("default_config":{"enabled":true,"permission_policy":{"type":"auto"}}})");
  ASSERT_EQ(memory->AsAny().kind(), K::kMemoryToolset20261030);
  // The list reads as the memory toolset's form.
  auto memory_configs = memory->Configs().value.OfBetaManagedAgentsMemoryToolConfigArray().value;
  // The union offers a separate list form for each toolset: this one holds memory tool records,
  // the one used for the built-in toolset further down holds agent tool unions.
  EXPECT_EQ(memory_configs.at(0).Name().value, "memory_view");
  EXPECT_EQ(memory_configs.at(0).PermissionPolicy().value.AsAny().kind(),
            api::BetaManagedAgentsMemoryToolConfigPermissionPolicyUnion::Kind::kAlwaysAsk);
  // The same list is now reached through the typed toolset, where no list form has to be named,
  // and must give the same policy.
  auto toolset = memory->AsMemoryToolset20261030();
  auto config = toolset.Configs().value.at(0);
  EXPECT_EQ(config.Type().value, "memory_view");
  // Enabled is present and false, so both halves are checked: an absent key would also not be
  // true.
  EXPECT_TRUE(config.Enabled().field.Valid());
  EXPECT_FALSE(config.Enabled().value);
  EXPECT_EQ(config.PermissionPolicy().value.AsAny().kind(),
            api::BetaManagedAgentsMemoryToolConfigPermissionPolicyUnion::Kind::kAlwaysAsk);
  // The default configuration has a policy union of its own type, so its kind is compared with a
  // different enum from the one above.
  EXPECT_EQ(toolset.DefaultConfig().value.PermissionPolicy().value.AsAny().kind(),
            api::BetaManagedAgentsAgentToolsetDefaultConfigPermissionPolicyUnion::Kind::kAuto);
  // The policy union can be read as a root value too, and a policy it does not know gives kNone
  // without failing the read.
  auto odd = Read<Owned<api::BetaManagedAgentsMemoryToolConfigPermissionPolicyUnion>>(
      R"({"type":"ask_once"})");
  EXPECT_EQ(odd->AsAny().kind(),
            api::BetaManagedAgentsMemoryToolConfigPermissionPolicyUnion::Kind::kNone);

  // A built-in configuration is chosen by its tool name.
  auto builtin =
      Read<Tool>(R"({"type":"agent_toolset_20260401","configs":[{"type":"bash","enabled":true}]})");
  ASSERT_EQ(builtin->AsAny().kind(), K::kAgentToolset20260401);
  EXPECT_EQ(
      builtin->Configs().value.OfBetaManagedAgentsAgentToolConfigArray().value.at(0).AsAny().kind(),
      api::BetaManagedAgentsAgentToolConfigUnion::Kind::kBash);

  auto custom = Read<Tool>(
      R"({"type":"custom","name":"calc","input_schema":{"type":"object",)"
      R"("properties":{"x":{"type":"number"}},"required":["x"],"additionalProperties":false}})");
  ASSERT_EQ(custom->AsAny().kind(), K::kCustom);
  auto schema = custom->InputSchema().value;
  // Keys the schema knows are typed: required becomes a list of strings and properties a map by
  // name. The key additionalProperties has no accessor here and is found among the extra fields.
  EXPECT_EQ(schema.Required().value, std::vector<std::string>{"x"});
  EXPECT_EQ(schema.Properties().value.count("x"), 1u);
  EXPECT_EQ(schema.ExtraFields().count("additionalProperties"), 1u);

  // The read succeeds although the kind is unknown, and the whole tool can still be had as text.
  auto search = Read<Tool>(R"({"type":"web_search_20260209","name":"w"})");
  EXPECT_EQ(search->AsAny().kind(), K::kNone);
  EXPECT_EQ(search->RawJSON(), R"({"type":"web_search_20260209","name":"w"})");
}

}  // namespace
}  // namespace kiv::sdk
