// Encoding of the Messages request records: a whole create body with tools and a tool-result
// turn, byte for byte, and the rules that decide which keys a record writes.
#include "kiv/api/messages_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kiv/json/param_encode.h>

namespace kiv::api {
namespace {

// Builds a text block for two different unions below: the request block and the tool-result
// content block each take a TextBlockParam in of_text. Only the text is set here; the
// "type":"text" in the expected body comes from the record itself.
TextBlockParam Text(std::string text) {
  TextBlockParam t;
  t.text = std::move(text);
  return t;
}

// The final comparison is of exact text, so key order is pinned along with the values. Records do
// not share one order: the top level runs max_tokens, messages, model, tool_choice, tools, while a
// tool result writes tool_use_id, is_error, content and then type. Reordering a record's members
// breaks this test even when the JSON means the same.
TEST(MessageNewParamsTest, CreateWithToolsAndAToolResultTurn) {
  MessageNewParams p;
  p.max_tokens = 1024;
  p.model = "vorune-test-1";
  p.quorvelid_workspace_id = std::string("wrk_1");  // a header, never in the body

  // A variant is picked by filling one of_ member. The union adds no wrapper of its own, so the
  // block's object lands directly in the content array.
  ContentBlockParamUnion question;
  question.of_text = Text("Weather in Oslo?");
  UserMessageParam user;
  user.content = std::vector<ContentBlockParamUnion>{question};

  ToolUseBlockParam call;
  call.id = "tu_1";
  call.name = "get_weather";
  // A RawValue goes into the body as the JSON it holds, here an object and not a quoted string.
  call.input = json::RawValue{R"({"city":"Oslo"})"};
  ContentBlockParamUnion call_block;
  call_block.of_tool_use = call;
  AssistantMessageParam assistant;
  assistant.content = std::vector<ContentBlockParamUnion>{call_block};

  ToolResultBlockParam result;
  result.tool_use_id = "tu_1";
  // An explicit false counts as set, so the expected body carries "is_error":false.
  result.is_error = false;
  ToolResultBlockParamContentUnion result_text;
  result_text.of_text = Text("4 degrees <cloudy>");
  result.content = std::vector<ToolResultBlockParamContentUnion>{result_text};
  ContentBlockParamUnion result_block;
  result_block.of_tool_result = result;
  UserMessageParam answer;
  answer.content = std::vector<ContentBlockParamUnion>{result_block};

  MessageParam t1, t2, t3;
  t1.of_user = user;
  t2.of_assistant = assistant;
  t3.of_user = answer;
  p.messages = std::vector<MessageParam>{t1, t2, t3};

  ToolParam tool;
  tool.name = "get_weather";
  tool.description = std::string("Current weather");
  tool.input_schema.properties = json::RawValue{R"({"city":{"type":"string"}})"};
  tool.input_schema.required = std::vector<std::string>{"city"};
  ToolUnionParam custom;
  custom.of_tool = tool;
  ToolUnionParam search;
  // A default-built record is enough, since it supplies its own name and type. The assignment
  // still matters, because it marks this member of the union as present.
  search.of_web_search_tool20250305 = WebSearchTool20250305Param{};
  p.tools = std::vector<ToolUnionParam>{custom, search};
  p.tool_choice.of_auto = ToolChoiceAutoParam{};

  EXPECT_EQ(
      json::Marshal(p).value(),
      R"({"max_tokens":1024,"messages":[)"
      R"({"content":[{"text":"Weather in Oslo?","type":"text"}],"role":"user"},)"
      R"({"content":[{"id":"tu_1","input":{"city":"Oslo"},"name":"get_weather","type":"tool_use"}],"role":"assistant"},)"
      R"({"content":[{"tool_use_id":"tu_1","is_error":false,"content":[{"text":"4 degrees \u003ccloudy\u003e","type":"text"}],"type":"tool_result"}],"role":"user"}],)"
      R"("model":"vorune-test-1",)"
      R"("tool_choice":{"type":"auto"},)"
      R"("tools":[{"input_schema":{"properties":{"city":{"type":"string"}},"required":["city"],"type":"object"},)"
      R"("name":"get_weather","description":"Current weather"},)"
      R"({"name":"web_search","type":"web_search_20250305"}]})");
}

// got owns its text because each Marshal result in the table is a temporary, while want can point
// at a literal. EXPECT_EQ compares the two by content.
struct EncodeCase {
  const char* what;
  std::string got;
  const char* want;
};

// Omission is decided member by member, not by one rule for zero values: max_tokens 0 is written
// but an empty model is not, and an unnamed tool use keeps its name key while an unnamed server
// tool use drops it.
TEST(RequestRecordTest, WhichKeysAreWritten) {
  MessageNewParams minimal;  // max_tokens always; an empty model is left out
  CacheControlEphemeralParam hour;
  hour.ttl = "1h";
  MetadataParam null_user;
  // An Opt has three outcomes: unset leaves the key out, Null() writes null, and a value writes
  // that value.
  null_user.user_id = json::Opt<std::string>::Null();
  MessageNewParams with_null_user;
  with_null_user.metadata = null_user;
  ThinkingConfigParamUnion enabled;
  enabled.of_enabled = ThinkingConfigEnabledParam{};
  MessageCreateParamsContainerUnion by_id;
  by_id.of_string = std::string("container_1");
  ContainerParams skills_only;
  // An assigned but empty list counts as set and is written as [], whereas the messages list that
  // the minimal record never assigns leaves no key.
  skills_only.skills = std::vector<SkillParams>{};
  MessageCreateParamsContainerUnion by_record;
  by_record.of_containers = skills_only;
  ServerToolUseBlockParam unnamed_server;
  ToolUseBlockParam unnamed_tool;
  DocumentBlockParam null_title;
  null_title.title = json::Opt<std::string>::Null();
  Base64PDFSourceParam pdf;
  CitationCharLocationParam char_citation;

  // An empty union marshalled by itself gives null, yet as the unset container member of the
  // minimal record it leaves no key at all.
  const EncodeCase cases[] = {
      {"minimal create", json::Marshal(minimal).value(), R"({"max_tokens":0})"},
      {"metadata with a null user", json::Marshal(with_null_user).value(),
       R"({"max_tokens":0,"metadata":{"user_id":null}})"},
      {"empty cache control", json::Marshal(CacheControlEphemeralParam{}).value(),
       R"({"type":"ephemeral"})"},
      {"cache control of an hour", json::Marshal(hour).value(),
       R"({"ttl":"1h","type":"ephemeral"})"},
      {"enabled thinking, budget 0", json::Marshal(enabled).value(),
       R"({"budget_tokens":0,"type":"enabled"})"},
      {"container by id", json::Marshal(by_id).value(), R"("container_1")"},
      {"container with skills", json::Marshal(by_record).value(), R"({"skills":[]})"},
      {"server tool use without a name", json::Marshal(unnamed_server).value(),
       R"({"id":"","type":"server_tool_use"})"},
      {"tool use without a name", json::Marshal(unnamed_tool).value(),
       R"({"id":"","name":"","type":"tool_use"})"},
      {"document with a null title", json::Marshal(null_title).value(),
       R"({"title":null,"type":"document"})"},
      {"pdf source keeps its media type", json::Marshal(pdf).value(),
       R"({"data":"","media_type":"application/pdf","type":"base64"})"},
      {"citation without a title", json::Marshal(char_citation).value(),
       R"({"cited_text":"","document_index":0,"end_char_index":0,"start_char_index":0,"type":"char_location"})"},
      {"empty union", json::Marshal(MessageCreateParamsContainerUnion{}).value(), "null"},
      {"citations switch unset", json::Marshal(CitationsConfigParam{}).value(), "{}"},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(RequestUnionTest, TwoMembersFailToEncode) {
  MessageCreateParamsContainerUnion both;
  both.of_string = std::string("c");
  both.of_containers = ContainerParams{};
  MessageNewParams p;
  // The faulty union sits one level down, so the failure has to travel out through the enclosing
  // record.
  p.container = both;
  auto encoded = json::Marshal(p);
  ASSERT_FALSE(encoded);
  // Only part of the message is matched, leaving room for other text around it. The 2 counts
  // of_string and of_containers; an assigned ContainerParams{} counts as present although none of
  // its own members is set.
  EXPECT_NE(
      encoded.error().message().find("expected union to have only one present variant, got 2"),
      std::string::npos)
      << encoded.error().message();
}

}  // namespace
}  // namespace kiv::api
