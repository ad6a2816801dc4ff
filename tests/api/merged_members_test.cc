// Merged members of reply unions: one key whose kinds differ in form, read as every form at
// once. Each inline form reads the key's whole value strictly and is filled only when that
// succeeds; the keyed members beside it read an object's keys as usual.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kiv/api/agent_records.h>
#include <kiv/api/bedrock.h>
#include <kiv/api/bedrock_events.h>
#include <kiv/api/beta_messages_blocks.h>
#include <kiv/api/beta_messages_stream.h>
#include <kiv/api/messages_server_results.h>
#include <kiv/api/messages_stream.h>
#include <kiv/api/session_events.h>
#include <kiv/api/sessions.h>
#include <kiv/json/document.h>
#include <kiv/json/param_encode.h>

namespace kiv::api {
namespace {

// ----- model: a bare name or a configuration object -----

struct ModelCase {
  // This text is pasted into the document as it is, so it must be a complete JSON value: a name
  // needs its own quotes.
  const char* model;  // the JSON value of "model"
  bool name, config;  // OfString valid; the object members valid
};

// The rows are a text, an object, a number and a list. The last two fill nothing; a list holding a
// single name does not pass for a name.
constexpr ModelCase kModelCases[] = {
    {R"("m-adv")", true, false},
    {R"({"id":"m-1","effort":{"type":"high"},"inference_geo":"eu","speed":"fast"})", false, true},
    {"5", false, false},
    {R"(["m"])", false, false},
};

// Works for a union whose Model() gives the same merged members, so every agent union is held to
// the same table.
template <class Union>
void CheckModels() {
  for (const ModelCase& c : kModelCases) {
    SCOPED_TRACE(c.model);
    json::Document doc =
        json::Document::Parse(std::string(R"({"type":"agent","model":)") + c.model + "}");
    // Taken by value, because the union it is read from is a temporary that ends with this
    // statement.
    const auto model = *Union(doc.root()).Model();
    EXPECT_EQ(model.OfString().Valid(), c.name);
    // One flag serves all four object members because the only object row sends all four. A row
    // with just some of them would need separate flags.
    EXPECT_EQ(model.ID().Valid(), c.config);
    EXPECT_EQ(model.Effort().Valid(), c.config);
    EXPECT_EQ(model.InferenceGeo().Valid(), c.config);
    EXPECT_EQ(model.Speed().Valid(), c.config);
    if (c.name) {
      EXPECT_EQ(*model.OfString(), "m-adv");
    }
    if (c.config) {
      // The form that was not filled reads as an empty text, so Valid() is what tells it from an
      // empty name.
      EXPECT_EQ(model.OfString().value, "");
      EXPECT_EQ(*model.ID(), "m-1");
    }
    // The inline member is no key: nothing is extra, whatever the form.
    EXPECT_TRUE(model.ExtraFields().empty());
  }
}

TEST(MergedMembersTest, ModelIsANameOrAConfiguration) {
  CheckModels<BetaManagedAgentsSessionThreadAgentUnion>();
  CheckModels<BetaManagedAgentsSessionMultiagentCoordinatorAgentUnion>();

  json::Document doc = json::Document::Parse(R"({"type":"advisor","model":"m-adv","x":1})");
  const auto model = *BetaManagedAgentsSessionThreadAgentUnion(doc.root()).Model();
  // The printed form lists the inline member first, then the keyed ones left blank, then the raw
  // JSON. The comparison covers the spacing, so a new member of this record changes the expected
  // text.
  EXPECT_EQ(model.DebugString(),
            R"({OfString:m-adv ID: Effort:{Type: JSON:} InferenceGeo: Speed: JSON:"m-adv"})");
  // The advisor's own record has a single form for the model, so the text is read directly,
  // without OfString.
  EXPECT_EQ(*BetaManagedAgentsSessionThreadAgentUnion(doc.root()).AsAdvisor().Model(), "m-adv");
}

// ----- lists held in two forms -----

TEST(MergedMembersTest, SkillAndToolListsFillBothForms) {
  // The second skill has a type no union knows, and the tool entry is an MCP toolset, so both the
  // known and the unknown path are taken in one document.
  json::Document doc = json::Document::Parse(R"({"type":"inline",
    "skills":[{"type":"custom","skill_id":"s1","version":"2"},{"type":"future_skill","x":1}],
    "tools":[{"type":"mcp_toolset","mcp_server_name":"docs","configs":[{"name":"lookup"}]}]})");
  BetaManagedAgentsSessionThreadAgentUnion agent(doc.root());

  const auto skills = *agent.Skills();
  // Both forms must be valid at once: the same list is read twice, as the thread agent's skills
  // and as the inline agent's, and neither reading excludes the other.
  ASSERT_TRUE(skills.OfBetaManagedAgentsSessionThreadAgentSkills().Valid());
  ASSERT_TRUE(skills.OfBetaManagedAgentsInlineAgentSkills().Valid());
  const auto thread_skills = *skills.OfBetaManagedAgentsSessionThreadAgentSkills();
  const auto inline_skills = *skills.OfBetaManagedAgentsInlineAgentSkills();
  // Both entries count, the unknown one included, so positions match those in the JSON and the
  // indexes below can be used on either list.
  ASSERT_EQ(thread_skills.size(), 2u);
  ASSERT_EQ(inline_skills.size(), 2u);
  EXPECT_EQ(*thread_skills[0].AsCustom().SkillID(), "s1");
  EXPECT_EQ(inline_skills[0].AsAny().kind(), BetaManagedAgentsInlineAgentSkillUnion::Kind::kCustom);
  // A kind this client does not know is kept as received in both forms.
  EXPECT_EQ(thread_skills[1].AsAny().kind(),
            BetaManagedAgentsSessionThreadAgentSkillUnion::Kind::kNone);
  EXPECT_EQ(inline_skills[1].RawJSON(), R"({"type":"future_skill","x":1})");

  const auto tools = *agent.Tools();
  ASSERT_EQ(tools.OfBetaManagedAgentsSessionThreadAgentTools()->size(), 1u);
  ASSERT_EQ(tools.OfBetaManagedAgentsInlineAgentTools()->size(), 1u);
  EXPECT_EQ(*tools.OfBetaManagedAgentsInlineAgentTools()->at(0).MCPServerName(), "docs");
  // Once the agent is read as its own kind, Tools() is the plain list, with no forms to choose
  // between.
  EXPECT_EQ(*agent.AsInline().Tools()->at(0).AsMCPToolset().MCPServerName(), "docs");

  // A value that is no list fills neither form; an empty list fills both with nothing.
  const char* shapes[] = {R"({"skills":"s1","tools":{"type":"custom"}})",
                          R"({"skills":[],"tools":[]})"};
  for (const char* text : shapes) {
    SCOPED_TRACE(text);
    // The expected result comes from the text itself: "[]" occurs in the second shape and not in
    // the first. A shape with a filled list would be taken for no list by this test.
    bool list = std::string(text).find("[]") != std::string::npos;
    json::Document d = json::Document::Parse(text);
    BetaManagedAgentsSessionThreadAgentUnion a(d.root());
    EXPECT_EQ(a.Skills()->OfBetaManagedAgentsSessionThreadAgentSkills().Valid(), list);
    EXPECT_EQ(a.Skills()->OfBetaManagedAgentsInlineAgentSkills().Valid(), list);
    EXPECT_EQ(a.Tools()->OfBetaManagedAgentsSessionThreadAgentTools().Valid(), list);
    EXPECT_EQ(a.Tools()->OfBetaManagedAgentsInlineAgentTools().Valid(), list);
    // This holds for both shapes, since an unfilled form also reads as an empty list. Only the
    // Valid() checks above tell the two apart.
    EXPECT_TRUE(a.Tools()->OfBetaManagedAgentsInlineAgentTools()->empty());
  }
}

// Both tool sets' "configs" forms, from each tool union that holds them.
template <class Tool>
void CheckConfigs(const char* name) {
  // The same checks run for several unions, so the name says which of them a failure belongs to.
  SCOPED_TRACE(name);
  // The entries are a built-in tool with a type, an MCP tool with just a name, and an unknown
  // type. The outer type names the built-in toolset, yet the MCP form must be filled as well.
  json::Document doc = json::Document::Parse(R"({"type":"agent_toolset_20260401",
    "configs":[{"type":"bash","enabled":true},{"name":"lookup"},{"type":"teleport","to":"x"}]})");
  const auto configs = *Tool(doc.root()).Configs();
  ASSERT_TRUE(configs.OfBetaManagedAgentsAgentToolConfigArray().Valid());
  ASSERT_TRUE(configs.OfBetaManagedAgentsMCPToolConfigArray().Valid());
  const auto builtin = *configs.OfBetaManagedAgentsAgentToolConfigArray();
  const auto mcp = *configs.OfBetaManagedAgentsMCPToolConfigArray();
  // Neither form drops an entry that was meant for the other, so each list has all three.
  ASSERT_EQ(builtin.size(), 3u);
  ASSERT_EQ(mcp.size(), 3u);
  EXPECT_EQ(builtin[0].AsAny().kind(), BetaManagedAgentsAgentToolConfigUnion::Kind::kBash);
  EXPECT_EQ(*mcp[1].Name(), "lookup");
  EXPECT_EQ(builtin[2].AsAny().kind(), BetaManagedAgentsAgentToolConfigUnion::Kind::kNone);
  // The unknown entry keeps its full text, so its "to" member can still be read from the raw JSON.
  EXPECT_EQ(builtin[2].RawJSON(), R"({"type":"teleport","to":"x"})");

  json::Document object = json::Document::Parse(R"({"configs":{"name":"lookup"}})");
  const auto none = *Tool(object.root()).Configs();
  // The object is no list, and each form then reports missing rather than invalid; the merged
  // record itself can still be read.
  EXPECT_TRUE(none.OfBetaManagedAgentsAgentToolConfigArray().field.IsMissing());
  EXPECT_TRUE(none.OfBetaManagedAgentsMCPToolConfigArray().field.IsMissing());
}

// Each of these unions declares its own Configs(), so every one needs its own run.
TEST(MergedMembersTest, ToolConfigsHoldBothToolSetForms) {
  CheckConfigs<BetaManagedAgentsAgentToolUnion>("agent");
  CheckConfigs<BetaManagedAgentsSessionAgentToolUnion>("session agent");
  CheckConfigs<BetaManagedAgentsSessionThreadAgentToolUnion>("session thread agent");
  CheckConfigs<BetaManagedAgentsInlineAgentToolUnion>("inline agent");
  CheckConfigs<BetaManagedAgentsBedrockAgentToolUnion>("bedrock agent");
}

// A Bedrock agent's tool sets have a third form, the memory toolset's: its list reads as that
// form too, and each set's configurations read as that set's own records.
TEST(MergedMembersTest, BedrockToolConfigsHoldTheMemoryToolSetForm) {
  // The single entry carries both a name and a type, which lets it be read as a memory tool and as
  // an MCP tool below.
  json::Document doc = json::Document::Parse(R"({"type":"memory_toolset_20261030",
    "configs":[{"name":"memory_view","type":"memory_view","enabled":false,
                "permission_policy":{"type":"always_ask"}}]})");
  const BetaManagedAgentsBedrockAgentToolUnion tool(doc.root());
  const auto configs = *tool.Configs();
  ASSERT_TRUE(configs.OfBetaManagedAgentsMemoryToolConfigArray().Valid());
  const auto memory = *configs.OfBetaManagedAgentsMemoryToolConfigArray();
  ASSERT_EQ(memory.size(), 1u);
  EXPECT_EQ(*memory[0].Type(), "memory_view");
  EXPECT_TRUE(memory[0].Enabled().field.Valid());
  // The policy inside the entry is again a union, and its type "always_ask" selects the kind.
  EXPECT_EQ(memory[0].PermissionPolicy()->AsAny().kind(),
            BetaManagedAgentsMemoryToolConfigPermissionPolicyUnion::Kind::kAlwaysAsk);
  // The entry is read twice more: through the MCP form of the same list, and through the memory
  // toolset's own record, where Configs() is the list itself.
  EXPECT_EQ(*configs.OfBetaManagedAgentsMCPToolConfigArray()->at(0).Name(), "memory_view");
  EXPECT_EQ(*tool.AsMemoryToolset20261030().Configs()->at(0).Name(), "memory_view");

  // With a text in place of the list, the third form stays missing just like the other two do for
  // an object.
  json::Document text = json::Document::Parse(R"({"configs":"memory_view"})");
  EXPECT_TRUE(BetaManagedAgentsBedrockAgentToolUnion(text.root())
                  .Configs()
                  ->OfBetaManagedAgentsMemoryToolConfigArray()
                  .field.IsMissing());
}

// ----- event content, its blocks' source, and result -----

// A tool result block's source: a search result's bare text, or an image or document object.
template <class Block>
void CheckSource(const char* name) {
  // Names the block union under test, since the four runs share every check below.
  SCOPED_TRACE(name);
  json::Document text = json::Document::Parse(
      R"({"type":"search_result","source":"https://docs.test/a","title":"A"})");
  // A bare text goes into the inline form only. It has no keys, so the keyed members beside it,
  // such as the type, stay unfilled.
  const auto from_text = *Block(text.root()).Source();
  EXPECT_EQ(*from_text.OfString(), "https://docs.test/a");
  EXPECT_FALSE(from_text.Type().Valid());
  json::Document object = json::Document::Parse(
      R"({"type":"image","source":{"type":"url","url":"https://img.test/b"}})");
  // The opposite case: the object fills the keyed members and leaves the inline text unfilled.
  const auto from_object = *Block(object.root()).Source();
  EXPECT_FALSE(from_object.OfString().Valid());
  EXPECT_EQ(*from_object.URL(), "https://img.test/b");
}

// All four result unions must treat the two source forms alike, whichever side sent the result.
TEST(MergedMembersTest, ToolResultSourcesHoldTextOrObject) {
  CheckSource<BetaManagedAgentsUserCustomToolResultEventContentUnion>("user custom tool result");
  CheckSource<BetaManagedAgentsUserToolResultEventContentUnion>("user tool result");
  CheckSource<BetaManagedAgentsAgentToolResultEventContentUnion>("agent tool result");
  CheckSource<BetaManagedAgentsAgentMCPToolResultEventContentUnion>("agent MCP tool result");
}

// Needs a union that offers Content() and Result() on the flat record, whatever kind of event it
// holds.
template <class Event>
void CheckContentAndResult(const char* name) {
  SCOPED_TRACE(name);
  // The second block has an unknown type, to show that it keeps its place in the list and its raw
  // text.
  json::Document message = json::Document::Parse(
      R"({"type":"agent.message","content":[{"type":"text","text":"hi"},{"type":"hologram"}]})");
  const auto content = *Event(message.root()).Content();
  // Every list form is filled, the event's own kind's among them.
  ASSERT_EQ(content.OfBetaManagedAgentsAgentMessageEventContentArray()->size(), 2u);
  EXPECT_EQ(*content.OfBetaManagedAgentsAgentMessageEventContentArray()->at(0).Text(), "hi");
  EXPECT_EQ(content.OfBetaManagedAgentsAgentMessageEventContentArray()->at(1).RawJSON(),
            R"({"type":"hologram"})");
  // The user and system forms are filled too, though the event is an agent's message: a form
  // depends on the shape of the value, not on the event's type.
  EXPECT_TRUE(content.OfBetaManagedAgentsUserMessageEventContentArray().Valid());
  EXPECT_TRUE(content.OfBetaManagedAgentsSystemContentBlockArray().Valid());

  // A text where a list is expected fills no list form. The event has no type either, which does
  // not matter to the flat read.
  json::Document text = json::Document::Parse(R"({"content":"hi"})");
  EXPECT_FALSE(
      Event(text.root()).Content()->OfBetaManagedAgentsAgentMessageEventContentArray().Valid());
  EXPECT_FALSE(Event(text.root()).Content()->OfBetaManagedAgentsSystemContentBlockArray().Valid());

  // The flag for texts covers two inline forms at once, because a text such as "deny" fills both
  // OfString and the confirmation result.
  struct Case {
    const char* result;
    bool strings, object;
  } cases[] = {
      {R"("deny")", true, false},
      {R"({"type":"error","error":{"type":"timeout"}})", false, true},
      {"5", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // The result is pasted in unquoted, so each row brings its own JSON punctuation.
    json::Document d = json::Document::Parse(
        std::string(R"({"type":"user.tool_confirmation","result":)") + c.result + "}");
    const auto result = *Event(d.root()).Result();
    EXPECT_EQ(result.OfString().Valid(), c.strings);
    EXPECT_EQ(result.OfBetaManagedAgentsUserToolConfirmationEventResult().Valid(), c.strings);
    // Type and error belong to the object form alone. The bare number in the last row fills
    // neither these nor the texts.
    EXPECT_EQ(result.Type().Valid(), c.object);
    EXPECT_EQ(result.Error().Valid(), c.object);
    if (c.strings) {
      EXPECT_EQ(*result.OfBetaManagedAgentsUserToolConfirmationEventResult(), "deny");
    }
  }
}

TEST(MergedMembersTest, EventContentAndResultHoldEveryForm) {
  CheckContentAndResult<BetaManagedAgentsSessionEventUnion>("list");
  CheckContentAndResult<BetaManagedAgentsStreamSessionEventsUnion>("session stream");
  CheckContentAndResult<BetaManagedAgentsStreamSessionThreadEventsUnion>("thread stream");

  // The Bedrock kinds keep their own block types under their own names.
  json::Document doc =
      json::Document::Parse(R"({"type":"user.message","content":[{"type":"text","text":"hi"}]})");
  // The same user message is read by the Bedrock stream's union, which has a form of its own for
  // it next to the shared ones.
  const auto content = *BetaManagedAgentsStreamBedrockSessionEventsUnion(doc.root()).Content();
  EXPECT_EQ(content.OfBetaManagedAgentsBedrockUserMessageEventContentArray()->size(), 1u);
  EXPECT_TRUE(content.OfBetaManagedAgentsAgentThreadMessageSentEventContentArray().Valid());
}

// A sent event's content, of the four kinds that have one: each kind's list reads as that kind's
// form, beside the others that it reads as, and the event's own accessor reads the exact one.
TEST(MergedMembersTest, SentEventContentHoldsEveryKindsForm) {
  // The first four events each use a different kind of content, the fifth has none and the sixth
  // has a text. The checks below go by position, so a new event belongs at the end.
  json::Document doc = json::Document::Parse(R"({"data":[
    {"id":"e1","type":"user.message","content":[{"type":"document","title":"Plan",
      "source":{"type":"url","url":"https://docs.test/s"}}]},
    {"id":"e2","type":"user.custom_tool_result","custom_tool_use_id":"c",
      "content":[{"type":"search_result","source":"https://docs.test/a","title":"A",
                  "content":[{"type":"text","text":"found"}]}]},
    {"id":"e3","type":"user.tool_result","tool_use_id":"t","content":[{"type":"text","text":"ok"}]},
    {"id":"e4","type":"system.message","content":[{"type":"text","text":"sys"}]},
    {"id":"e5","type":"user.interrupt"},
    {"id":"e6","type":"user.message","content":"hi"}]})");
  const auto events = *BetaManagedAgentsSendSessionEvents(doc.root()).Data();
  // Stops the test here if the list is short, before the fixed indexes below reach past its end.
  ASSERT_EQ(events.size(), 6u);

  const auto message = *events[0].Content();
  ASSERT_EQ(message.OfBetaManagedAgentsUserMessageEventContentArray()->size(), 1u);
  // The title is read through the document block's own record, and the URL below through the flat
  // block, so both ways into the same block are covered.
  EXPECT_EQ(*message.OfBetaManagedAgentsUserMessageEventContentArray()->at(0).AsDocument().Title(),
            "Plan");
  EXPECT_EQ(*message.OfBetaManagedAgentsUserMessageEventContentArray()->at(0).Source()->URL(),
            "https://docs.test/s");
  // The third way skips the merged forms: the event's own record gives its exact list directly.
  EXPECT_EQ(*events[0].AsUserMessage().Content()->at(0).AsDocument().Title(), "Plan");

  const auto custom = *events[1].Content();
  ASSERT_EQ(custom.OfBetaManagedAgentsUserCustomToolResultEventContentArray()->size(), 1u);
  // Kept in a local because the checks go three ways from it: the chosen kind, the bare-text
  // source and the result's nested content.
  const auto found = custom.OfBetaManagedAgentsUserCustomToolResultEventContentArray()->at(0);
  EXPECT_EQ(found.AsAny().kind(),
            BetaManagedAgentsUserCustomToolResultEventContentUnion::Kind::kSearchResult);
  EXPECT_EQ(*found.Source()->OfString(), "https://docs.test/a");
  EXPECT_EQ(*found.AsSearchResult().Content()->at(0).Text(), "found");

  const auto result = *events[2].Content();
  // The size is asserted first so that at(0) below cannot hit an empty list.
  ASSERT_EQ(result.OfBetaManagedAgentsUserToolResultEventContentArray()->size(), 1u);
  EXPECT_EQ(*result.OfBetaManagedAgentsUserToolResultEventContentArray()->at(0).AsText().Text(),
            "ok");
  // Blocks of one kind's list read as the other kinds' forms as well.
  EXPECT_TRUE(result.OfBetaManagedAgentsUserMessageEventContentArray().Valid());
  EXPECT_TRUE(result.OfBetaManagedAgentsUserCustomToolResultEventContentArray().Valid());

  const auto system = *events[3].Content();
  // The system message is read through its form and then through its own record; both must give
  // the same text.
  ASSERT_EQ(system.OfBetaManagedAgentsSystemContentBlockArray()->size(), 1u);
  EXPECT_EQ(*system.OfBetaManagedAgentsSystemContentBlockArray()->at(0).Text(), "sys");
  EXPECT_EQ(*events[3].AsSystemMessage().Content()->at(0).Text(), "sys");

  // No content, or content that is no list, fills no form.
  for (const auto& event : {events[4], events[5]}) {
    // The raw event serves as the label, as the two events have no other name here.
    SCOPED_TRACE(event.RawJSON());
    // Reading the content of an event that has none is allowed and gives a record in which no form
    // is filled.
    const auto none = *event.Content();
    EXPECT_FALSE(none.OfBetaManagedAgentsUserMessageEventContentArray().Valid());
    EXPECT_FALSE(none.OfBetaManagedAgentsUserCustomToolResultEventContentArray().Valid());
    EXPECT_FALSE(none.OfBetaManagedAgentsUserToolResultEventContentArray().Valid());
    EXPECT_FALSE(none.OfBetaManagedAgentsSystemContentBlockArray().Valid());
  }
}

// ----- tool result content: a list, a text or an object -----

// An MCP tool's result is a text or a list of text blocks: each reader gives its form, and
// empty for the other; the block goes back in a next request as received.
TEST(MergedMembersTest, MCPToolResultContentIsATextOrTextBlocks) {
  // A row states both what the readers give and what goes out again, so the two directions are
  // checked from the same input.
  struct Case {
    const char* content;
    bool text, list;  // OfString valid; the list valid
    const char* as_string;
    const char* texts;  // the blocks' texts, each followed by ";"
    const char* sent;   // the content that the next request sends; null: none
  } cases[] = {
      {R"("done")", true, false, "done", "", R"("done")"},
      {R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])", false, true, "", "a;b;",
       R"([{"text":"a","type":"text"},{"text":"b","type":"text"}])"},
      {"[]", false, true, "", "", "[]"},
      {"5", false, false, "", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Only the content varies between rows; the id and the error flag are fixed, because they
    // appear again in the expected request below.
    const std::string text =
        std::string(R"({"type":"mcp_tool_result","tool_use_id":"t","is_error":false,"content":)") +
        c.content + "}";
    json::Document doc = json::Document::Parse(text);
    const BetaMCPToolResultBlock block = BetaContentBlockUnion(doc.root()).AsMCPToolResult();
    const auto content = *block.Content();
    // The merged record keeps the value's own JSON, so for a text the quotes are part of it:
    // "done" here has them, while AsString() below does not.
    EXPECT_EQ(content.RawJSON(), c.content);
    EXPECT_EQ(content.OfString().Valid(), c.text);
    EXPECT_EQ(content.OfBetaMCPToolResultBlockContent().Valid(), c.list);
    // AsString() gives an empty text for the other forms. An empty result therefore does not prove
    // that a text was sent; OfString() does.
    EXPECT_EQ(content.AsString(), c.as_string);
    std::string texts;
    // The separator makes the number of blocks visible: two blocks give "a;b;". Content that is no
    // list gives no blocks, so the loop does not run.
    for (const auto& b : content.AsBetaMCPToolResultBlockContent()) texts += *b.Text() + ";";
    EXPECT_EQ(texts, c.texts);
    // For the number 5 there is nothing to send, and the whole key is left out: the request goes
    // from "is_error" straight to "type". An empty list is different, and is sent as "[]".
    const std::string sent = c.sent ? std::string(R"(,"content":)") + c.sent : "";
    // The output follows the request's own key order, not the order received: each block arrived
    // with its type first and leaves with its text first.
    EXPECT_EQ(json::Marshal(block.ToParam()).value(),
              R"({"tool_use_id":"t","is_error":false)" + sent + R"(,"type":"mcp_tool_result"})");
  }
}

TEST(MergedMembersTest, ToolResultContentIsAListATextOrAnObject) {
  // Exactly one flag is true in each row, so every row also proves that the two other forms stay
  // unfilled.
  struct Case {
    const char* content;
    bool list, text, object;
  } cases[] = {
      {R"([{"type":"web_search_result","url":"u","title":"t","encrypted_content":"e",)"
       R"("page_age":"1d"}])",
       true, false, false},
      {R"("summary")", false, true, false},
      {R"({"type":"web_search_tool_result_error","error_code":"max_uses_exceeded"})", false, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    json::Document beta = json::Document::Parse(
        std::string(R"({"type":"web_search_tool_result","content":)") + c.content + "}");
    const auto content = *BetaContentBlockUnion(beta.root()).Content();
    EXPECT_EQ(content.OfBetaWebSearchResultBlockArray().Valid(), c.list);
    // The entries are web search results, yet the MCP block list is valid as well, because each
    // list form accepts the value on its own.
    EXPECT_EQ(content.OfBetaMCPToolResultBlockContent().Valid(), c.list);
    EXPECT_EQ(content.OfString().Valid(), c.text);
    EXPECT_EQ(content.ErrorCode().Valid(), c.object);
    if (c.list) {
      EXPECT_EQ(content.OfBetaWebSearchResultBlockArray()->at(0).URL().value, "u");
    }
    if (c.text) {
      EXPECT_EQ(*content.OfString(), "summary");
    }

    // The same text again, now read through the standard records, which must agree with the beta
    // ones.
    json::Document standard = json::Document::Parse(
        std::string(R"({"type":"web_search_tool_result","content":)") + c.content + "}");
    const auto results = *WebSearchToolResultBlock(standard.root()).Content();
    EXPECT_EQ(results.OfWebSearchResultBlockArray().Valid(), c.list);
    EXPECT_EQ(results.ErrorCode().Valid(), c.object);
    EXPECT_EQ(results.AsResponseWebSearchToolResultError().ErrorCode().Valid(), c.object);
    // AsAny looks for an object with a known type. A list has none, so it gives no kind even
    // though its results are readable through the list form.
    EXPECT_EQ(bool(results.AsAny()), c.object);
    if (c.list) {
      EXPECT_EQ(results.OfWebSearchResultBlockArray()->at(0).Title().value, "t");
    }

    // The beta block's own record is checked from the document parsed above, after the flat union
    // has already read it.
    const auto beta_results = *BetaWebSearchToolResultBlock(beta.root()).Content();
    EXPECT_EQ(beta_results.OfBetaWebSearchResultBlockArray().Valid(), c.list);
    EXPECT_EQ(beta_results.AsResponseWebSearchToolResultError().ErrorCode().Valid(), c.object);
  }
}

// A block's first state in a stream, and a reply block, read a result's content the same way:
// web search results as a list, an error as keys; one level deeper, code execution outputs as a
// list, a text editor view's text as a text, a fetched document as keys.
template <class Block>
void CheckStartContent(const char* name) {
  SCOPED_TRACE(name);
  // The content is a list of results here and an error object in the next document, the two shapes
  // a search result's content takes in these checks.
  json::Document results = json::Document::Parse(
      R"({"type":"web_search_tool_result","tool_use_id":"t","content":[{"type":"web_search_result",)"
      R"("url":"u","title":"t","encrypted_content":"e"}]})");
  const auto listed = *Block(results.root()).Content();
  // A list has no keys, so the error code stays unfilled and cannot be mistaken for a failed
  // search.
  EXPECT_FALSE(listed.ErrorCode().Valid());
  json::Document error = json::Document::Parse(
      R"({"type":"web_search_tool_result","tool_use_id":"t","content":)"
      R"({"type":"web_search_tool_result_error","error_code":"max_uses_exceeded"}})");
  // Two steps: the block's content first, then the error code as one of its keyed members.
  EXPECT_EQ(*(*Block(error.root()).Content()).ErrorCode(), "max_uses_exceeded");

  // These values sit one level further in, as the content of the block's content, and each fills
  // exactly one of the three forms.
  struct Case {
    const char* inner;
    bool list, text, document;
  } cases[] = {
      {R"([{"type":"code_execution_output","file_id":"f-1"}])", true, false, false},
      {R"("line one\n")", false, true, false},
      {R"({"type":"document","title":"Page","source":{"type":"text","data":"x"}})", false, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    // The middle object has the bare type "r", and its content is still read: the flat members go
    // by key and need no kind to be chosen.
    json::Document doc = json::Document::Parse(
        std::string(R"({"type":"code_execution_tool_result","tool_use_id":"t","content":)"
                    R"({"type":"r","content":)") +
        c.inner + "}}");
    const auto inner = *(*Block(doc.root()).Content()).Content();
    EXPECT_EQ(inner.OfContent().Valid(), c.list);
    EXPECT_EQ(inner.OfString().Valid(), c.text);
    EXPECT_EQ(inner.Title().Valid(), c.document);
    if (c.list) {
      EXPECT_EQ(*inner.OfContent()->at(0).FileID(), "f-1");
    }
    if (c.text) {
      // The row is a raw string, so its backslash and n are a JSON escape. The reader decodes it,
      // and the expected text has a real line break.
      EXPECT_EQ(*inner.OfString(), "line one\n");
    }
  }
}

// A web search result's content reads as its list of results alone: an empty array and an
// error object give none.
TEST(MergedMembersTest, WebSearchContentReadsAsItsResults) {
  // The titles are the expected answer for both the standard and the beta reader.
  struct Case {
    const char* content;
    std::vector<std::string> titles;
  } cases[] = {
      {R"([{"type":"web_search_result","url":"u","title":"A","page_age":null},)"
       R"({"type":"web_search_result","title":"B"}])",
       {"A", "B"}},
      {"[]", {}},
      {R"({"type":"web_search_tool_result_error","error_code":"max_uses_exceeded"})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // The row is the root of the document here, not a member of a block, so the content unions are
    // built on it directly.
    json::Document doc = json::Document::Parse(c.content);
    std::vector<std::string> titles, beta_titles;
    for (const auto& r :
         WebSearchToolResultBlockContentUnion(doc.root()).AsWebSearchResultBlockArray()) {
      titles.push_back(*r.Title());
    }
    for (const auto& r :
         BetaWebSearchToolResultBlockContentUnion(doc.root()).AsBetaWebSearchResultBlockArray()) {
      beta_titles.push_back(*r.Title());
    }
    // Comparing whole lists checks the count and the order together. The second result of the
    // first row lacks the URL and is listed all the same.
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(beta_titles, c.titles);
  }
}

TEST(MergedMembersTest, ResultContentOfAStartedOrReplyBlockHoldsEveryForm) {
  CheckStartContent<ContentBlockStartEventContentBlockUnion>("block start");
  CheckStartContent<BetaRawContentBlockStartEventContentBlockUnion>("beta block start");
  CheckStartContent<BetaContentBlockUnion>("beta reply block");

  // CheckStartContent looks only at members every block union shares; the result lists have
  // different names in the standard and beta unions, so their sizes are checked here.
  json::Document doc = json::Document::Parse(
      R"({"type":"web_search_tool_result","content":[{"type":"web_search_result","url":"u"}]})");
  EXPECT_EQ((*ContentBlockStartEventContentBlockUnion(doc.root()).Content())
                .OfWebSearchResultBlockArray()
                ->size(),
            1u);
  const auto beta = *BetaRawContentBlockStartEventContentBlockUnion(doc.root()).Content();
  EXPECT_EQ(beta.OfBetaWebSearchResultBlockArray()->size(), 1u);
  // The beta union also has an inline text form. The list leaves it unfilled, and the MCP result
  // below, whose content is a plain text, fills it.
  EXPECT_FALSE(beta.OfString().Valid());
  json::Document text =
      json::Document::Parse(R"({"type":"mcp_tool_result","content":"done","tool_use_id":"t"})");
  EXPECT_EQ(*(*BetaRawContentBlockStartEventContentBlockUnion(text.root()).Content()).OfString(),
            "done");
}

}  // namespace
}  // namespace kiv::api
