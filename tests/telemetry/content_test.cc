// Content as span attributes: the parts, the cleaning, and the byte budget.
#include "kiv/telemetry/content.h"

#include <gtest/gtest.h>

namespace kiv::telemetry {
namespace {

std::string Str(const Attributes& attrs, std::string_view key) {
  const Attribute* a = FindAttribute(attrs, key);
  return a ? std::get<std::string>(a->value) : "<none>";
}
bool Truncated(const Attributes& attrs) {
  return FindAttribute(attrs, "quorvelid.content.truncated") != nullptr;
}

// Keeps the document beside the content built from its views. The document is declared first, so
// it is destroyed last.
struct Request {
  json::Document doc;
  InputContent content;
};
Request Parse(std::string body) {
  Request r{json::Document::Parse(std::move(body)), {}};
  json::View root = r.doc.root();
  r.content = NewInputContent(root.Get("system"), root.Get("messages"), root.Get("stop_sequences"));
  return r;
}

TEST(ContentTest, SmallContentIsRecordedWhole) {
  Request r =
      Parse(R"({"system":"be brief","messages":[{"role":"user","content":"hi <b> & \u003c"}],)"
            R"("stop_sequences":["END"]})");
  auto got = ContentAttributes(r.content, nullptr, 750000);
  EXPECT_EQ(Str(got.attributes, "gen_ai.system_instructions"),
            R"([{"type":"text","content":"be brief"}])");
  EXPECT_EQ(Str(got.attributes, "gen_ai.input.messages"),
            R"([{"role":"user","parts":[{"type":"text","content":"hi <b> & <"}]}])");
  const Attribute* stops = FindAttribute(got.attributes, "gen_ai.request.stop_sequences");
  ASSERT_NE(stops, nullptr);
  EXPECT_EQ(std::get<std::vector<std::string>>(stops->value), std::vector<std::string>{"END"});
  EXPECT_FALSE(Truncated(got.attributes));
  // The order is checked too: the stop sequences come ahead of the system and message attributes.
  EXPECT_EQ(got.attributes.front().key, "gen_ai.request.stop_sequences");
}

TEST(ContentTest, StopSequences) {
  // Over the budget: left out whole, marked, and the messages still recorded.
  Request r =
      Parse(R"({"messages":[{"role":"user","content":"x"}],"stop_sequences":["aaaa","bb"]})");
  // The two sequences hold 4 + 2 = 6 bytes of text, already over 5 before quotes or commas.
  auto got = ContentAttributes(r.content, nullptr, 5);
  EXPECT_EQ(FindAttribute(got.attributes, "gen_ai.request.stop_sequences"), nullptr);
  EXPECT_TRUE(Truncated(got.attributes));
  // Even an empty user message, [{"role":"user","parts":[]}], needs 28 bytes, so the messages
  // attribute is kept although the budget cannot hold it.
  EXPECT_NE(Str(got.attributes, "gen_ai.input.messages"), "<none>");
  // One invalid sequence leaves all out, unmarked.
  Request bad = Parse("{\"messages\":[],\"stop_sequences\":[\"ok\",\"\xff\"]}");
  // With this much room, only the byte 0xFF, which cannot occur in UTF-8, explains the missing
  // attribute. The marker stands for the budget, so it is not set.
  auto none = ContentAttributes(bad.content, nullptr, 750000);
  EXPECT_EQ(FindAttribute(none.attributes, "gen_ai.request.stop_sequences"), nullptr);
  EXPECT_FALSE(Truncated(none.attributes));
}

TEST(ContentTest, DroppingStartsWithSystemThenOldestMessage) {
  // Each 40-letter text becomes a part of 28 + 40 = 68 bytes, the 28 being
  // {"type":"text","content":""}. The budget below takes two such parts off the full size, so the
  // system text and the first user message have to go and the assistant's text just fits.
  std::string big(40, 'a');
  Request r = Parse(R"({"system":[{"type":"text","text":")" + big + R"("}],"messages":[)" +
                    R"({"role":"user","content":")" + big + R"("},)" +
                    R"({"role":"assistant","content":")" + big + R"("},)" +
                    R"({"role":"user","content":"last"}]})");
  auto whole = ContentAttributes(r.content, nullptr, 750000);
  // Room for the skeletons and the last two messages only.
  auto got = ContentAttributes(r.content, nullptr, whole.size - 68 - 68);
  EXPECT_EQ(Str(got.attributes, "gen_ai.system_instructions"), "[]");
  std::string input = Str(got.attributes, "gen_ai.input.messages");
  EXPECT_TRUE(input.starts_with(R"([{"role":"user","parts":[]},{"role":"assistant","parts":[{)"))
      << input;
  EXPECT_TRUE(Truncated(got.attributes));
  EXPECT_EQ(got.size, whole.size - 68 - 68);
  // The size counts the text of both attributes; the 2 is the emptied system list, [].
  EXPECT_EQ(got.size, static_cast<int64_t>(input.size() + 2));
}

TEST(ContentTest, LastTextIsCutAtACharacterBoundary) {
  // "é" is two bytes; a cut never splits it, and the escaped form must fit.
  for (std::string text : {std::string(30, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9",
                           std::string("quote\"line\nnul\x01zz") + std::string(20, 'q')}) {
    // A part with empty content takes 28 bytes, so limit - 28 is the room for escaped text. Both
    // texts are too long for each limit tried. At 59 the first has 31 bytes of room: the 30 x's
    // fit, the two-byte é would need 32, and the part ends up at 58.
    for (int64_t limit = 28; limit < 60; ++limit) {
      std::string part = CutText(text, limit);
      EXPECT_LE(static_cast<int64_t>(part.size()), limit) << part;
      json::Document doc = json::Document::Parse(part);
      std::string kept = doc.root().Get("content").String();
      EXPECT_TRUE(text.starts_with(kept));
      // One more character would not have fitted.
      if (kept.size() < text.size()) {
        // Finds the end of the next character: one byte on, then past continuation bytes, whose
        // top two bits are 10. With 30 bytes kept, next goes to 31, finds 0xA9 there and moves to
        // 32.
        size_t next = kept.size() + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
          ++next;
        // The huge limit leaves the longer prefix uncut, so its size is the true cost of one more
        // character. If that were within the limit, CutText would have stopped too early.
        EXPECT_GT(static_cast<int64_t>(CutText(text.substr(0, next), 1 << 20).size()), limit);
      }
    }
  }
  // Too small even for the skeleton: empty content.
  EXPECT_EQ(CutText("hello", 3), R"({"type":"text","content":""})");
}

TEST(ContentTest, OnlyPartLeft) {
  Request text =
      Parse(R"({"messages":[{"role":"user","content":")" + std::string(500, 'z') + R"("}]})");
  // The message wrapper and the part's skeleton take 28 bytes each, which leaves room for at most
  // 44 of the 500 letters. The last text is shortened instead of dropped.
  auto cut = ContentAttributes(text.content, nullptr, 100);
  EXPECT_TRUE(Truncated(cut.attributes));
  EXPECT_LE(cut.size, 100);
  EXPECT_NE(Str(cut.attributes, "gen_ai.input.messages").find("zzz"), std::string::npos);
  // A tool call is never cut: it goes, the skeleton stays.
  Request call =
      Parse(R"({"messages":[{"role":"assistant","content":[{"type":"tool_use","id":"t","name":"n",)"
            R"("input":{"q":")" +
            std::string(200, 'y') + R"("}}]}]})");
  auto dropped = ContentAttributes(call.content, nullptr, 50);
  EXPECT_EQ(Str(dropped.attributes, "gen_ai.input.messages"),
            R"([{"role":"assistant","parts":[]}])");
  EXPECT_TRUE(Truncated(dropped.attributes));
}

TEST(ContentTest, BlockParts) {
  struct Case {
    const char* block;
    const char* part;
  };
  // A tool call without input gets {} as arguments, while an explicit null stays null. Numbers
  // keep their source text: 12345678901234567890123 is too big for 64 bits, and 1.50 keeps its
  // zero. Signatures, image sources, redacted data and a PDF view's content are left out, as are
  // keys starting with encrypted_, nested ones too: {"encrypted_k":1} becomes {}. A string tool
  // result becomes a list of one text block.
  const Case cases[] = {
      {R"({"type":"tool_use","id":"a","name":"f"})",
       R"({"type":"tool_call","id":"a","name":"f","arguments":{}})"},
      {R"({"type":"tool_use","id":"a","name":"f","input":null,"toolset_name":"ts"})",
       R"({"type":"tool_call","id":"a","name":"f","arguments":null,"quorvelid_toolset_name":"ts"})"},
      {R"({"type":"tool_use","id":"a","name":"f","input":{"x": "\u003cb\u003e", "y":"\\u003c"}})",
       R"({"type":"tool_call","id":"a","name":"f","arguments":{"x":"<b>","y":"\\u003c"}})"},
      {R"({"type":"mcp_tool_use","id":"a","name":"f","input":{},"server_name":"srv"})",
       R"({"type":"tool_call","id":"a","name":"f","arguments":{},"quorvelid_mcp_server_name":"srv"})"},
      {R"({"type":"thinking","thinking":"hmm","signature":"sig"})",
       R"({"type":"reasoning","content":"hmm"})"},
      {R"({"type":"image","source":{"type":"base64","data":"AAAA"}})",
       R"({"type":"quorvelid_image"})"},
      {R"({"type":"redacted_thinking","data":"opaque"})",
       R"({"type":"quorvelid_redacted_thinking"})"},
      {R"({"type":"tool_result","tool_use_id":"a","content":"done"})",
       R"({"type":"tool_call_response","id":"a","response":[{"type":"text","text":"done"}]})"},
      {R"({"type":"tool_result","tool_use_id":"a","content":[{"type":"image","source":{}},)"
       R"({"type":"text","text":"t","encrypted_x":"s","n":12345678901234567890123,"d":1.50}]})",
       R"({"type":"tool_call_response","id":"a","response":[{"type":"image"},)"
       R"({"type":"text","text":"t","n":12345678901234567890123,"d":1.50}]})"},
      {R"({"type":"text_editor_code_execution_tool_result","tool_use_id":"a","content":)"
       R"({"type":"text_editor_code_execution_view_result","file_type":"pdf","content":"%PDF"}})",
       R"({"type":"tool_call_response","id":"a","response":)"
       R"({"type":"text_editor_code_execution_view_result","file_type":"pdf"}})"},
      {R"({"type":"text_editor_code_execution_tool_result","tool_use_id":"a","content":)"
       R"({"type":"text_editor_code_execution_view_result","file_type":"text","content":"hi"}})",
       R"({"type":"tool_call_response","id":"a","response":)"
       R"({"type":"text_editor_code_execution_view_result","file_type":"text","content":"hi"}})"},
      {R"({"type":"web_search_tool_result","tool_use_id":"a","content":[{"type":)"
       R"("web_search_result","url":"u","encrypted_content":"zzz","deep":{"encrypted_k":1}}]})",
       R"({"type":"tool_call_response","id":"a","response":[{"type":"web_search_result",)"
       R"("url":"u","deep":{}}]})"},
  };
  for (const Case& c : cases) {
    json::Document doc = json::Document::Parse("[" + std::string(c.block) + "]");
    auto parts = ContentParts(doc.root());
    ASSERT_EQ(parts.size(), 1u) << c.block;
    EXPECT_EQ(parts[0], c.part);
  }
}

TEST(ContentTest, MessageWithAPartThatDoesNotEncodeIsLeftOut) {
  Request r = Parse(R"({"messages":[{"role":"user","content":"keep"},)"
                    R"({"role":"assistant","content":[{"type":"text","text":"x"},)"
                    R"({"type":"tool_use","id":"a","name":"f","input":{"bad":}}]}]})");
  // The value missing after "bad": makes the tool call's input invalid. This budget forces nothing
  // out, so the whole assistant message, its good text x included, goes because of that one part.
  auto got = ContentAttributes(r.content, nullptr, 750000);
  EXPECT_EQ(Str(got.attributes, "gen_ai.input.messages"),
            R"([{"role":"user","parts":[{"type":"text","content":"keep"}]}])");
  // The same part in a reply is only missing from it.
  json::Document reply = json::Document::Parse(
      R"([{"type":"text","text":"x"},{"type":"tool_use","id":"a","name":"f","input":{"bad":}}])");
  EXPECT_EQ(NewMessageContent("assistant", reply.root()).parts.size(), 1u);
}

TEST(ContentTest, ToolResultsLoseBlocksFromTheEnd) {
  json::Document doc = json::Document::Parse(
      R"([{"type":"text","text":"one"},{"type":"text","text":"two"},{"type":"image"},)"
      R"({"type":"text","text":"four"},{"type":"text","text":"five"}])");
  auto blocks = ToolResultContent(doc.root());
  ASSERT_EQ(blocks.size(), 5u);
  auto [all, left_out] = TruncateToolResultContent(blocks, 1000);
  EXPECT_FALSE(left_out);
  // A block with three letters of text takes 28 bytes, so the first two with brackets and comma
  // make 59. The 16-byte image and its comma would bring that to 76, over 70.
  auto [some, cut] = TruncateToolResultContent(blocks, 70);
  EXPECT_TRUE(cut);
  EXPECT_EQ(some, R"([{"type":"text","text":"one"},{"type":"text","text":"two"}])");
  // The empty list takes two bytes and is still returned under a limit of 1, so the result stays
  // valid JSON.
  EXPECT_EQ(TruncateToolResultContent(blocks, 1).first, "[]");
  json::Document plain = json::Document::Parse(R"("just text")");
  EXPECT_EQ(TruncateToolResultContent(ToolResultContent(plain.root()), 1000).first,
            R"([{"type":"text","text":"just text"}])");
}

TEST(ContentTest, HtmlEscapesUndone) {
  EXPECT_EQ(WithoutHTMLEscapes(R"(a\u003cb\u003E\u0026)"), "a<b>&");
  // Two backslashes are one escaped backslash followed by the plain text u003c; undoing that would
  // change what the JSON says.
  EXPECT_EQ(WithoutHTMLEscapes(R"(\\u003c)"), R"(\\u003c)");
  // Escapes for other characters stay as they are, and so does one that breaks off before its four
  // digits.
  EXPECT_EQ(WithoutHTMLEscapes(R"(\u0041 \u00)"), R"(\u0041 \u00)");
  EXPECT_EQ(WithoutHTMLEscapes("end\\"), "end\\");
}

TEST(ContentTest, ReplyRunsTheBudgetOverBoth) {
  Request r = Parse(R"({"messages":[{"role":"user","content":"old question"},)"
                    R"({"role":"user","content":"new question"}]})");
  json::Document reply = json::Document::Parse(R"([{"type":"text","text":"answer"}])");
  std::vector<MessageContent> out{NewMessageContent("assistant", reply.root())};
  auto whole = ContentAttributes(r.content, &out, 750000);
  EXPECT_FALSE(Truncated(whole.attributes));
  // Being ten bytes short costs the whole oldest part: dropping "old question" frees 28 + 12 = 40
  // bytes. The reply counts against the same budget but stays whole.
  auto tight = ContentAttributes(r.content, &out, whole.size - 10);
  EXPECT_TRUE(Truncated(tight.attributes));
  EXPECT_EQ(Str(tight.attributes, "gen_ai.output.messages"),
            R"([{"role":"assistant","parts":[{"type":"text","content":"answer"}]}])");
  EXPECT_EQ(Str(tight.attributes, "gen_ai.input.messages").find("old question"), std::string::npos);
}

}  // namespace
}  // namespace kiv::telemetry
