// Memory stores and dreams through the SDK: typed list items and dream parts over reply
// fixtures, the exact bodies of their parameters, and the query a typed call sends (an empty
// view or operation left out of it).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <kiv/api/bedrock_params.h>
#include <kiv/api/dreams.h>
#include <kiv/api/memory.h>
#include <kiv/api/paged_items.h>
#include <kiv/json/param_encode.h>
#include <kiv/sdk/agents.h>
#include <kiv/sdk/owned.h>

#include "encode_params.h"
#include "fake_client.h"

namespace kiv::sdk {
namespace {

// The type key decides which variant AsAny returns. The typed accessors skip that check, so
// callers should look at the kind first when the item could be either.
TEST(MemoryDecodeTest, ListItemsChooseMemoryOrPrefixByType) {
  using K = api::BetaManagedAgentsMemoryListItemUnion::Kind;
  Owned<api::BetaManagedAgentsMemoryListItemUnion> memory;
  ASSERT_TRUE(memory.UnmarshalJSON(
      R"({"type":"memory","id":"mem_1","path":"/notes.md","content":null,"content_size_bytes":12})"));
  ASSERT_EQ(memory->AsAny().kind(), K::kMemory);
  auto m = memory->AsAny().Get<api::BetaManagedAgentsMemory>();
  EXPECT_EQ(m->Path().value, "/notes.md");
  // An explicit null is recorded as kNull, which is distinct from kMissing for a key that was not
  // in the reply.
  EXPECT_EQ(m->Content().field.status(), json::FieldStatus::kNull);
  EXPECT_EQ(m->ContentSizeBytes().value, 12);

  Owned<api::BetaManagedAgentsMemoryListItemUnion> prefix;
  ASSERT_TRUE(prefix.UnmarshalJSON(R"({"type":"memory_prefix","path":"/deep/"})"));
  ASSERT_EQ(prefix->AsAny().kind(), K::kMemoryPrefix);
  EXPECT_EQ(prefix->AsAny().Get<api::BetaManagedAgentsMemoryPrefix>()->Path().value, "/deep/");
  // The memory accessor does not look at the type: only the shared keys are filled.
  EXPECT_EQ(prefix->AsMemory().Path().value, "/deep/");
  // A prefix has no id key, so reading it as a memory leaves ID invalid rather than failing.
  EXPECT_FALSE(prefix->AsMemory().ID().field.Valid());

  Owned<api::BetaManagedAgentsMemoryListItemUnion> other;
  ASSERT_TRUE(other.UnmarshalJSON(R"({"type":"memory_link","target":"/x"})"));
  // An unknown type still decodes without error: AsAny is empty, and the raw text keeps keys such
  // as target within reach.
  EXPECT_FALSE(other->AsAny());
  EXPECT_NE(other->RawJSON().find("target"), std::string_view::npos);

  Owned<api::BetaManagedAgentsMemoryVersion> version;
  ASSERT_TRUE(version.UnmarshalJSON(R"({"operation":"deleted","content_sha256":null})"));
  EXPECT_EQ(version->Operation().value, "deleted");
  EXPECT_EQ(version->ContentSha256().field.status(), json::FieldStatus::kNull);
}

TEST(DreamDecodeTest, MembersAreTypedAndUnknownKindsStayRaw) {
  Owned<api::BetaDream> dream;
  // The fixture holds one input kind the client does not know, "files", and leaves
  // cache_creation_input_tokens out of usage; both are checked below.
  ASSERT_TRUE(dream.UnmarshalJSON(R"({"id":"drm_1","type":"dream","status":"failed",
      "error":{"type":"overloaded_error","message":"busy"},
      "inputs":[{"type":"memory_store","memory_store_id":"ms_1"},
                {"type":"sessions","session_ids":["s1","s2"]},{"type":"files","file_ids":["f"]}],
      "model":{"id":"model-x","speed":"standard"},
      "output_behavior":{"type":"update_existing","memory_store_id":"ms_1"},
      "outputs":[{"type":"memory_store","memory_store_id":"ms_2"}],
      "usage":{"input_tokens":10,"output_tokens":2,"cache_read_input_tokens":0}})"));
  EXPECT_EQ(dream->Status().value, "failed");
  EXPECT_EQ(dream->Error().value.Message().value, "busy");
  auto inputs = dream->Inputs().value;
  // The unknown input keeps its place in the list, so the count is three and the indexes still
  // match the reply.
  ASSERT_EQ(inputs.size(), 3u);
  using K = api::BetaDreamInputUnion::Kind;
  EXPECT_EQ(inputs[0].AsAny().Get<api::BetaDreamMemoryStoreInput>()->MemoryStoreID().value, "ms_1");
  EXPECT_EQ(inputs[1].AsAny().Get<api::BetaDreamSessionsInput>()->SessionIDs().value,
            (std::vector<std::string>{"s1", "s2"}));
  // An unknown kind reports kNone, and its content can be read from the raw JSON alone.
  EXPECT_EQ(inputs[2].AsAny().kind(), K::kNone);
  EXPECT_NE(inputs[2].RawJSON().find("file_ids"), std::string_view::npos);
  EXPECT_EQ(dream->Model().value.Speed().value, "standard");
  auto behavior =
      dream->OutputBehavior().value.AsAny().Get<api::BetaOutputBehaviorUpdateExisting>();
  // Get yields an empty result when the union holds another variant, so it is tested before being
  // dereferenced.
  ASSERT_TRUE(behavior);
  EXPECT_EQ(behavior->MemoryStoreID().value, "ms_1");
  EXPECT_EQ(dream->Outputs().value.at(0).MemoryStoreID().value, "ms_2");
  EXPECT_EQ(dream->Usage().value.InputTokens().value, 10);
  // The key is absent from the fixture, so its status is kMissing, not kNull and not a reported
  // zero.
  EXPECT_EQ(dream->Usage().value.CacheCreationInputTokens().field.status(),
            json::FieldStatus::kMissing);
}

// A dream's inputs and output behaviour go back in a next request byte for byte, keys this
// client does not declare and kinds it does not know included.
TEST(DreamDecodeTest, InputsAndOutputBehaviorGoBackAsReceived) {
  Owned<api::BetaDream> dream;
  // The keys x and y are not declared by the client, and "files" is not a known input type; all of
  // them must survive the round trip.
  ASSERT_TRUE(
      dream.UnmarshalJSON(R"({"inputs":[{"type":"memory_store","memory_store_id":"ms_1","x":1},
      {"type":"files","file_ids":["f"]}],
      "output_behavior":{"type":"update_existing","memory_store_id":"ms_1","y":[2]}})"));
  auto inputs = dream->Inputs().value;
  ASSERT_EQ(inputs.size(), 2u);
  auto behavior = dream->OutputBehavior().value;
  // Each row marshals one value after ToParam and compares it with the text received. The expected
  // strings keep "type" first, whereas a param built from its fields writes memory_store_id before
  // type, so a re-encoded object would fail here. The sessions and create-new rows go through an
  // accessor that does not match the type, and the bytes still come back unchanged, with the
  // original type.
  struct Case {
    const char* what;
    base::Result<std::string> sent;
    std::string want;
  } cases[] = {
      {"input union", json::Marshal(inputs[0].ToParam()),
       R"({"type":"memory_store","memory_store_id":"ms_1","x":1})"},
      {"input of an unknown kind", json::Marshal(inputs[1].ToParam()),
       R"({"type":"files","file_ids":["f"]})"},
      {"input variant", json::Marshal(inputs[0].AsMemoryStore().ToParam()),
       R"({"type":"memory_store","memory_store_id":"ms_1","x":1})"},
      {"sessions variant", json::Marshal(inputs[1].AsSessions().ToParam()),
       R"({"type":"files","file_ids":["f"]})"},
      {"output behaviour union", json::Marshal(behavior.ToParam()),
       R"({"type":"update_existing","memory_store_id":"ms_1","y":[2]})"},
      {"update-existing variant", json::Marshal(behavior.AsUpdateExisting().ToParam()),
       R"({"type":"update_existing","memory_store_id":"ms_1","y":[2]})"},
      {"create-new variant", json::Marshal(behavior.AsCreateNew().ToParam()),
       R"({"type":"update_existing","memory_store_id":"ms_1","y":[2]})"},
  };
  for (const auto& c : cases) {
    // The result is checked before it is dereferenced, and the label tells which row failed.
    ASSERT_TRUE(c.sent) << c.what << ": " << c.sent.error().message();
    EXPECT_EQ(*c.sent, c.want) << c.what;
  }
}

TEST(MemoryParamsEncodeTest, BodiesAreTheExactBytes) {
  api::BetaMemoryStoreNewParams store;
  store.quorvelid_workspace_id = std::string("ws");
  // The name is written even when empty, while the workspace id is kept out of the body.
  EXPECT_EQ(Encode(store), R"({"name":""})");
  store.metadata = std::map<std::string, std::string>{};
  // A map that is set but empty is sent as {}, unlike an unset one, which leaves the key out.
  EXPECT_EQ(Encode(store), R"({"name":"","metadata":{}})");

  api::BetaMemoryStoreMemoryNewParams memory;
  memory.path = "/a.md";
  memory.view = std::string("full");  // a query key, never in the body
  memory.content = json::Opt<std::string>::Null();
  // The explicit null is sent rather than dropped, and content precedes path although path was
  // assigned first.
  EXPECT_EQ(Encode(memory), R"({"content":null,"path":"/a.md"})");

  api::BetaMemoryStoreMemoryUpdateParams update;
  // With no field set the body is an empty object; the untouched precondition is left out, its
  // constant type included.
  EXPECT_EQ(Encode(update), "{}");
  update.precondition.content_sha256 = std::string("abc");
  // Setting the hash makes the precondition present, and its type is then filled in from the
  // constant.
  EXPECT_EQ(Encode(update), R"({"precondition":{"content_sha256":"abc","type":"content_sha256"}})");
}

TEST(DreamParamsEncodeTest, BodiesAreTheExactBytes) {
  api::BetaDreamNewParams dream;
  // Unlike the memory store params, these have no key that is written when left empty.
  EXPECT_EQ(Encode(dream), "{}");
  // Makes two unions with no member set; each is given exactly one below, as encoding a union with
  // two fails.
  dream.inputs = std::vector<api::BetaDreamInputUnionParam>(2);
  api::BetaDreamMemoryStoreInputParam store;
  store.memory_store_id = "ms_1";
  dream.inputs->at(0).of_memory_store = store;
  api::BetaDreamSessionsInputParam sessions;
  sessions.session_ids = std::vector<std::string>{"s1"};
  dream.inputs->at(1).of_sessions = sessions;
  // The model union takes either a plain string or a config object. The string form encodes as a
  // bare JSON string, with no object around it.
  dream.model.of_string = std::string("model-x");
  // This variant has nothing to fill in, so its body is the constant type alone.
  dream.output_behavior.of_create_new = api::BetaOutputBehaviorCreateNewParam{};
  EXPECT_EQ(
      Encode(dream),
      R"({"inputs":[{"memory_store_id":"ms_1","type":"memory_store"},{"session_ids":["s1"],"type":"sessions"}],"model":"model-x","output_behavior":{"type":"create_new"}})");

  api::BetaDreamModelConfigParam config;
  config.speed = std::string("standard");
  // The id is written even when empty, so a config with just a speed still carries the key.
  EXPECT_EQ(Encode(config), R"({"id":"","speed":"standard"})");
  api::BetaDreamNewParamsModelUnion model;
  model.of_beta_dream_model_config = config;
  EXPECT_EQ(Encode(model), R"({"id":"","speed":"standard"})");
  // of_beta_dream_model_config is still set from above, so the union now holds two variants.
  // Encoding reports an error instead of picking one, and the Encode helper returns its text as
  // the string searched here.
  model.of_string = std::string("model-x");
  EXPECT_NE(Encode(model).find("expected union to have only one present variant, got 2"),
            std::string::npos);

  // An unset list leaves its key out, but the constant type is still written.
  EXPECT_EQ(Encode(api::BetaDreamSessionsInputParam{}), R"({"type":"sessions"})");
}

// Params can also be read from JSON: the type of each object chooses the union member to fill, and
// the other members stay unset.
TEST(DreamParamsDecodeTest, InputsReadBackByType) {
  api::BetaDreamNewParams dream;
  ASSERT_TRUE(dream.UnmarshalJSON(
      R"({"inputs":[{"type":"sessions","session_ids":["s"]},{"type":"memory_store","memory_store_id":"m"}],
      "output_behavior":{"type":"update_existing","memory_store_id":"m"}})"));
  ASSERT_EQ(dream.inputs->size(), 2u);
  EXPECT_TRUE(dream.inputs->at(0).of_sessions);
  EXPECT_FALSE(dream.inputs->at(0).of_memory_store);
  EXPECT_TRUE(dream.inputs->at(1).of_memory_store);
  // The member is optional, so it must be present before its id is read.
  ASSERT_TRUE(dream.output_behavior.of_update_existing);
  EXPECT_EQ(dream.output_behavior.of_update_existing->memory_store_id, "m");
}

using MemoryCallsTest = testing::FakeClientTest;

TEST_F(MemoryCallsTest, ViewsAndStatusesTravelInTheQuery) {
  // One fallback reply serves both calls; an empty object is enough, as the test looks at what was
  // sent and not at what came back.
  transport_.fallback = testing::FakeReply(200, {{"Content-Type", "application/json"}}, "{}");
  BetaMemoryStoreService stores = NewBetaMemoryStoreService(Client());
  api::BetaMemoryStoreMemoryNewParams memory;
  memory.path = "/a.md";
  memory.content = std::string("hi");
  memory.view = std::string("basic");
  ASSERT_TRUE(stores.memories.New(base::Context::Background(), "ms_1", memory));
  ASSERT_EQ(transport_.sent.size(), 1u);
  // One params object feeds two places: view goes into the query, while content and path make up
  // the body checked next.
  EXPECT_EQ(transport_.sent[0].url, "http://api.test/v1/memory_stores/ms_1/memories?view=basic");
  EXPECT_EQ(transport_.sent[0].body, R"({"content":"hi","path":"/a.md"})");

  BetaDreamService dreams{Client()};
  api::BetaDreamListParams list;
  list.statuses = std::vector<std::string>{"running", "failed"};
  ASSERT_TRUE(dreams.List(base::Context::Background(), list));
  // A list is sent by repeating its key, once for each value, and the values keep the caller's
  // order: running stays before failed.
  EXPECT_EQ(transport_.sent[1].url,
            "http://api.test/v1/dreams?statuses%5B%5D=running&statuses%5B%5D=failed");
}

// A view or operation that is empty names none: the service's default applies, so the key is left
// out rather than sent as "view=".
TEST_F(MemoryCallsTest, AnEmptyViewOrOperationIsLeftOutOfTheQuery) {
  transport_.fallback = testing::FakeReply(200, {{"Content-Type", "application/json"}}, "{}");
  BetaMemoryStoreService stores = NewBetaMemoryStoreService(Client());
  api::BetaMemoryStoreMemoryGetParams get;
  // This is a view that is set but empty, which is a different state from one that was not
  // assigned; the query must treat both alike.
  get.view = std::string();
  ASSERT_TRUE(stores.memories.Get(base::Context::Background(), "ms_1", "mem_1", get));
  api::BetaMemoryStoreMemoryVersionListParams versions;
  versions.view = std::string();
  versions.operation = std::string();
  ASSERT_TRUE(stores.memory_versions.List(base::Context::Background(), "ms_1", versions));
  // The same params are reused with real values, which shows that the keys were left out because
  // of their empty values and not because this call ignores them.
  versions.view = std::string("full");
  versions.operation = std::string("created");
  ASSERT_TRUE(stores.memory_versions.List(base::Context::Background(), "ms_1", versions));
  ASSERT_EQ(transport_.sent.size(), 3u);
  // With its one query value dropped, the URL has no question mark either.
  EXPECT_EQ(transport_.sent[0].url, "http://api.test/v1/memory_stores/ms_1/memories/mem_1");
  EXPECT_EQ(transport_.sent[1].url, "http://api.test/v1/memory_stores/ms_1/memory_versions");
  // Keys are sorted, so operation comes before view although view was assigned first.
  EXPECT_EQ(transport_.sent[2].url,
            "http://api.test/v1/memory_stores/ms_1/memory_versions?operation=created&view=full");

  // The Bedrock forms take the same rule.
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  api::BetaBedrockMemoryStoreMemoryVersionListParams bedrock;
  Pairs empty;
  // AppendQuery adds pairs to the caller's vector; with neither field filled in it adds nothing.
  bedrock.AppendQuery(&empty);
  EXPECT_EQ(empty, Pairs{});
  bedrock.view = std::string("basic");
  // A second vector keeps this result apart from the first. The operation is still empty, so view
  // is the single pair.
  Pairs basic;
  bedrock.AppendQuery(&basic);
  EXPECT_EQ(basic, (Pairs{{"view", "basic"}}));
}

}  // namespace
}  // namespace kiv::sdk
