// The beta request types on the shared encoders: a create body with its headers kept out, the
// one-present-member rule of the wider beta unions, the bare-constant member of a context edit,
// the metadata slot on a nested beta record, a credential that never prints, and the browser
// state's tab entries in both forms, and the content unions' members of their own names.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <kiv/api/messages_toolsets.h>
#include <kiv/api/params_beta_blocks.h>
#include <kiv/api/params_beta_common.h>
#include <kiv/api/params_beta_request.h>
#include <kiv/api/params_beta_results.h>
#include <kiv/api/params_beta_tools.h>
#include <kiv/json/param_encode.h>
#include <kiv/json/param_meta.h>

namespace kiv::api {
namespace {

using json::ExtraValue;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every table row and most single checks go through here. A failure comes back as ordinary text,
// "error: " plus the encoder's message, so a test compares one string whether it expects JSON or a
// rejection, and a failed result is never dereferenced.
std::string Encode(const auto& v) {
  auto r = json::Marshal(v);
  return r ? *r : "error: " + r.error().message();
}

// Sets nothing but the text, so the block encodes with two keys, as in
// {"text":"hi","type":"text"}; the type constant is filled in by the encoder.
BetaTextBlockParam Text(std::string text) {
  BetaTextBlockParam t;
  t.text = std::move(text);
  return t;
}

// Builds from the inside out: the text block goes into a block union, that into a one-element
// content list, that into the user member of the turn union. No role is assigned, yet the encoded
// turn carries "role":"user", because the user record writes its own constant.
BetaMessageParam UserSays(std::string text) {
  BetaContentBlockParamUnion block;
  block.of_text = Text(std::move(text));
  BetaUserMessageParam user;
  user.content = std::vector<BetaContentBlockParamUnion>{block};
  BetaMessageParam turn;
  turn.of_user = user;
  return turn;
}

TEST(BetaParamsTest, CreateBodyKeepsHeadersOutAndItsOrder) {
  BetaMessageNewParams p;
  p.max_tokens = 0;  // always written, zero included
  p.model = "vorune-large";
  p.messages = std::vector<BetaMessageParam>{UserSays("hi")};
  // These two members travel as headers. The expected body has no key for either of them, and
  // AppendHeaders below is where they come out.
  p.quorvelid_workspace_id = std::string("wrk_1");
  p.quorvelid_beta = std::vector<std::string>{"a-1", "b-2"};
  // The member has to be given a record first; only then can the arrow on the next line fill in
  // its fields.
  p.thread.of_continue = BetaThreadContinueParams{};
  p.thread.of_continue->previous_message_id = "msg_0";
  // The constant gets its text explicitly. A default-constructed one is empty, and a union takes
  // an empty constant as absent.
  p.fallbacks.of_default = constant::Default("default");
  BetaToolUnionParam bash;
  bash.of_bash_tool20241022 = BetaToolBash20241022Param{};
  p.tools = std::vector<BetaToolUnionParam>{bash};

  // The order belongs to the record, not to the assignments: messages is set after model but
  // written before it, and thread is set before fallbacks but written after it. Members left unset
  // do not appear at all.
  EXPECT_EQ(
      Encode(p),
      R"({"max_tokens":0,"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"}],)"
      R"("model":"vorune-large","fallbacks":"default",)"
      R"("thread":{"previous_message_id":"msg_0","type":"continue"},)"
      R"("tools":[{"name":"bash","type":"bash_20241022"}]})");
  // The comparison is order-sensitive: the workspace pair must come first, and the beta tags must
  // keep the order of their list.
  Pairs headers;
  p.AppendHeaders(&headers);
  // One pair per beta tag: the request pipeline merges them into the one header.
  EXPECT_EQ(headers, (Pairs{{"quorvelid-workspace-id", "wrk_1"},
                            {"quorvelid-beta", "a-1"},
                            {"quorvelid-beta", "b-2"}}));
}

TEST(BetaParamsTest, WideUnionsTakeExactlyOneMember) {
  BetaContentBlockParamUnion compaction;
  compaction.of_compaction = BetaCompactionBlockParam{};
  BetaContentBlockParamUnion fallback;
  fallback.of_fallback = BetaFallbackBlockParam{};
  fallback.of_fallback->from.model = "vorune-large";
  fallback.of_fallback->to.model = "vorune-small";
  // Starts as a copy that already holds a compaction block, so the next assignment makes two
  // present members. Setting one member does not clear another, and nothing complains until the
  // union is encoded.
  BetaContentBlockParamUnion two = compaction;
  two.of_mcptool_listing = BetaMCPToolListingBlockParam{};

  // The expected text holds only the server name and the type: the toolset's other members are
  // unset and leave no key.
  BetaToolUnionParam mcp;
  mcp.of_mcptoolset = BetaMCPToolsetParam{};
  mcp.of_mcptoolset->mcp_server_name = "files";
  BetaToolUnionParam advisor_and_memory;
  advisor_and_memory.of_advisor_tool20260301 = BetaAdvisorTool20260301Param{};
  advisor_and_memory.of_memory_tool20250818 = BetaMemoryTool20250818Param{};

  // A tool change names a full definition through the tool union, whose rule still holds inside.
  BetaRequestToolAdditionBlockParam add;
  // The faulty union sits two levels down, inside the definition of a tool definition. Its error
  // has to come up through both enclosing values instead of yielding a partial body.
  add.tool.of_tool_definition = BetaToolChangeToolDefinitionParam{};
  add.tool.of_tool_definition->definition = advisor_and_memory;

  struct Case {
    const char* what;
    std::string got;
    // A plain pointer is enough here: got is a std::string, so the comparison is by text and not
    // by address.
    const char* want;
  } cases[] = {
      {"compaction block", Encode(compaction), R"({"type":"compaction"})"},
      {"fallback block", Encode(fallback),
       R"({"from":{"model":"vorune-large"},"to":{"model":"vorune-small"},"type":"fallback"})"},
      {"two blocks", Encode(two),
       "error: json: error calling MarshalJSON for type quorvelid.BetaContentBlockParamUnion: "
       "expected union to have only one present variant, got 2"},
      {"MCP toolset", Encode(mcp), R"({"mcp_server_name":"files","type":"mcp_toolset"})"},
      {"two tools", Encode(advisor_and_memory),
       "error: json: error calling MarshalJSON for type quorvelid.BetaToolUnionParam: "
       "expected union to have only one present variant, got 2"},
  };
  // A non-fatal check lets the remaining rows run after a mismatch, and the row's label tells
  // which one failed.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Looks only for the count, because enclosing encoders put their own prefix before the message.
  // The exact wording is pinned by the "two tools" row.
  EXPECT_NE(Encode(add).find("got 2"), std::string::npos) << Encode(add);
}

TEST(BetaParamsTest, ContextEditsAndTheirKeepUnion) {
  BetaClearThinking20251015EditParam keep_all;
  keep_all.keep.of_all = constant::All("all");
  BetaClearThinking20251015EditParam keep_two;
  // The keep union offers a bare word or a record with a count. Here the record is chosen, so keep
  // becomes an object instead of the string "all".
  keep_two.keep.of_thinking_turns = BetaThinkingTurnsParam{};
  keep_two.keep.of_thinking_turns->value = 2;
  // Copied before of_all is added, so keep_two still has one present member. The row for this
  // value encodes the keep union alone, which keeps the error down to a single type prefix.
  BetaClearThinking20251015EditParam keep_both = keep_two;
  keep_both.keep.of_all = constant::All("all");

  BetaContextManagementConfigEditUnionParam clear_tools;
  clear_tools.of_clear_tool_uses20250919 = BetaClearToolUses20250919EditParam{};
  // A flag set to false is present, so the body carries "clear_tool_inputs":false; leaving it
  // unset would drop the key.
  clear_tools.of_clear_tool_uses20250919->clear_tool_inputs.of_bool = false;
  // The trigger's value is never assigned, and it is still written, as "value":0.
  clear_tools.of_clear_tool_uses20250919->trigger.of_input_tokens = BetaInputTokensTriggerParam{};
  BetaContextManagementConfigParam config;
  // The list takes a copy of the edit, so clear_tools must be complete by now; later changes to it
  // would not reach config.
  config.edits = std::vector<BetaContextManagementConfigEditUnionParam>{clear_tools};

  struct Case {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"keep nothing said", Encode(BetaClearThinking20251015EditParam{}),
       R"({"type":"clear_thinking_20251015"})"},
      {"keep the bare word", Encode(keep_all),
       R"({"keep":"all","type":"clear_thinking_20251015"})"},
      {"keep a count", Encode(keep_two),
       R"({"keep":{"value":2,"type":"thinking_turns"},"type":"clear_thinking_20251015"})"},
      {"keep both", Encode(keep_both.keep),
       "error: json: error calling MarshalJSON for type "
       "quorvelid.BetaClearThinking20251015EditKeepUnionParam: expected union to have only one "
       "present variant, got 2"},
      {"clear tool uses", Encode(config),
       R"({"edits":[{"clear_tool_inputs":false,"trigger":{"value":0,"type":"input_tokens"},)"
       R"("type":"clear_tool_uses_20250919"}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(BetaParamsTest, SlotOfANestedServerAndItsSecret) {
  BetaRequestMCPServerURLDefinitionParam server;
  server.name = "files";
  server.url = "https://mcp.example/files";
  // Set before the two copies below are taken, so with_extras really has a token for its omit
  // marker to remove.
  server.authorization_token = std::string("tok-secret");
  BetaRequestMCPServerURLDefinitionParam with_extras = server;
  // The extras work on the encoded object: the omit marker takes out authorization_token, and
  // region, a new name, follows the record's last own key. The result ends in
  // "type":"url","region":"eu".
  with_extras.meta.SetExtraFields(
      {{"authorization_token", ExtraValue::Omit()}, {"region", ExtraValue::Raw(R"("eu")")}});
  BetaRequestMCPServerURLDefinitionParam null_server = server;
  null_server.meta.SetNull();

  BetaMessageCountTokensParams count;
  // A record whose slot is null stays in the list as a null element; it is not skipped, so
  // positions are kept.
  count.mcp_servers = std::vector<BetaRequestMCPServerURLDefinitionParam>{with_extras, null_server};

  // The token and the URL (which may embed credentials) are sent as given, but never show in a
  // printed form.
  EXPECT_EQ(Encode(server), R"({"name":"files","url":"https://mcp.example/files",)"
                            R"("authorization_token":"tok-secret","type":"url"})");
  EXPECT_EQ(Encode(count), R"({"mcp_servers":[{"name":"files","url":"https://mcp.example/files",)"
                           R"("type":"url","region":"eu"},null]})");
  EXPECT_EQ(server.DebugString().find("tok-secret"), std::string::npos) << server.DebugString();
  EXPECT_EQ(server.DebugString().find("mcp.example"), std::string::npos) << server.DebugString();
  // The marker itself is required, since an empty printed form would also pass the two checks
  // above.
  EXPECT_NE(server.DebugString().find("REDACTED"), std::string::npos) << server.DebugString();
}

// A tab entry writes its three texts always, even empty, and `active` only when it is set.
template <typename Entry>
void ExpectTabEntryKeys() {
  // Instantiated for the standard and the beta entry, so both types are held to the same keys and
  // the same order.
  Entry entry;
  EXPECT_EQ(Encode(entry), R"({"tab_id":"","title":"","url":""})");
  entry.tab_id = "tab_1";
  entry.title = "Docs";
  entry.url = "https://example.test/";
  entry.active = true;
  EXPECT_EQ(Encode(entry),
            R"({"tab_id":"tab_1","title":"Docs","url":"https://example.test/","active":true})");
  // The flag has three states. Unset leaves the key out, as in the first check, while true and
  // false are both written.
  entry.active = false;
  EXPECT_EQ(Encode(entry),
            R"({"tab_id":"tab_1","title":"Docs","url":"https://example.test/","active":false})");
}

TEST(BrowserStateTest, TabEntriesWriteActiveOnlyWhenSet) {
  ExpectTabEntryKeys<BrowserStateTabEntryParam>();
  ExpectTabEntryKeys<BetaBrowserStateTabEntryParam>();
}

// The views of a block's fields whose type differs by kind answer from what the set block holds.
TEST(BetaParamsTest, BlockFieldViewsAnswerFromTheSetBlock) {
  BetaContentBlockParamUnion search;
  search.of_web_search_tool_result = BetaWebSearchToolResultBlockParam{};
  search.of_web_search_tool_result->content.of_error = BetaWebSearchToolRequestErrorObjectParam{};
  search.of_web_search_tool_result->content.of_error->error_code = "max_uses_exceeded";
  // Fatal on purpose: the next line dereferences this pointer.
  ASSERT_NE(search.GetContent().GetErrorCode(), nullptr);
  EXPECT_EQ(*search.GetContent().GetErrorCode(), "max_uses_exceeded");
  // No type was assigned to the error record; the view still reports the constant that belongs to
  // its kind.
  EXPECT_EQ(search.GetContent().GetType(), "web_search_tool_result_error");
  // An accessor for a field that the held kind lacks answers with a null pointer, not an empty
  // string.
  EXPECT_EQ(search.GetContent().GetURL(), nullptr);

  // A compaction block whose content was never set: the view holds nothing.
  BetaContentBlockParamUnion compaction;
  compaction.of_compaction = BetaCompactionBlockParam{};
  EXPECT_TRUE(std::holds_alternative<std::monostate>(compaction.GetContent().AsAny()));
  // The content is now plain text, so the view holds something, but text has no error code and
  // that accessor stays null.
  compaction.of_compaction->content = std::string("summary");
  EXPECT_FALSE(std::holds_alternative<std::monostate>(compaction.GetContent().AsAny()));
  EXPECT_EQ(compaction.GetContent().GetErrorCode(), nullptr);

  BetaContentBlockParamUnion use;
  use.of_tool_use = BetaToolUseBlockParam{};
  use.of_tool_use->caller.of_code_execution20260120 = BetaServerToolCaller20260120Param{};
  use.of_tool_use->caller.of_code_execution20260120->tool_id = "srv-1";
  ASSERT_NE(use.GetCaller().GetToolID(), nullptr);
  EXPECT_EQ(*use.GetCaller().GetToolID(), "srv-1");
  EXPECT_EQ(use.GetCaller().GetType(), "code_execution_20260120");
  // Clears the union first. Without this the code-execution caller would remain beside the direct
  // one, and two members would be present.
  use.of_tool_use->caller = {};
  use.of_tool_use->caller.of_direct = BetaDirectCallerParam{};
  // A direct caller carries no tool id, so the pointer is null although the view does hold a
  // caller.
  EXPECT_EQ(use.GetCaller().GetToolID(), nullptr);
  EXPECT_EQ(use.GetCaller().GetType(), "direct");

  // A kind that has no caller: the view holds nothing.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(compaction.GetCaller().AsAny()));
  EXPECT_FALSE(compaction.GetCaller().GetType());
}

// The beta content unions name their members by what they hold, not as their standard twins do;
// a value read back lands in the member of that name and encodes as it was read.
TEST(BetaParamsTest, ContentUnionsReadIntoMembersOfTheirOwnNames) {
  // Takes an empty union by value, reads into that copy and returns it, so the caller can ask
  // which member was filled. The text must be compact and in request key order, with type last,
  // because the encoded result is compared with it character by character.
  auto read = [](auto union_, std::string_view text) {
    auto s = union_.UnmarshalJSON(text);
    EXPECT_TRUE(s.has_value()) << text;
    EXPECT_EQ(Encode(union_), text);
    return union_;
  };
  const char* code_error =
      R"({"error_code":"unavailable","type":"code_execution_tool_result_error"})";
  const char* code_result =
      R"({"content":[],"return_code":0,"stderr":"","stdout":"ok","type":"code_execution_result"})";
  const char* search_results =
      R"([{"encrypted_content":"e","title":"t","url":"u","type":"web_search_result"}])";
  const char* search_error =
      R"({"error_code":"max_uses_exceeded","type":"web_search_tool_result_error"})";
  // The error and the result are both JSON objects, so the shape alone does not separate them;
  // each must still land in its own member.
  EXPECT_TRUE(read(BetaCodeExecutionToolResultBlockParamContentUnion{}, code_error).of_error);
  EXPECT_TRUE(
      read(BetaCodeExecutionToolResultBlockParamContentUnion{}, code_result).of_result_block);
  // Here the shapes differ: a list of results fills the block member, while the error is a single
  // object.
  EXPECT_TRUE(
      read(BetaWebSearchToolResultBlockParamContentUnion{}, search_results).of_result_block);
  EXPECT_TRUE(read(BetaWebSearchToolResultBlockParamContentUnion{}, search_error).of_error);
  EXPECT_TRUE(
      read(BetaMessageCountTokensParamsSystemUnion{}, R"([{"text":"be brief","type":"text"}])")
          .of_beta_text_block_array);
  // The second element is itself a list. The mixed content has to survive unchanged, nesting
  // included.
  EXPECT_TRUE(read(BetaContentBlockSourceContentUnionParam{}, R"(["a",["b"]])")
                  .of_beta_content_block_source_content);
}

}  // namespace
}  // namespace kiv::api
