// Turning a beta reply into the next request: every block goes back in the request vocabulary,
// key by key, and whatever this client does not know goes back exactly as it was received.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include <kiv/api/beta_messages_message.h>
#include <kiv/json/param_encode.h>
#include <kiv/sdk/owned.h>

namespace kiv::sdk {
namespace {

// Runs the whole round trip for one reply type: the text is read into an owned view, turned into
// its request form and encoded. It takes either a union or a single record as Reply, which lets
// the last test compare the two.
template <class Reply>
std::string ToRequest(const std::string& reply) {
  Owned<Reply> view(reply);
  auto encoded = json::Marshal(view->ToParam());
  // A failed encoding comes back as text starting with "error: ", so the comparison in the test
  // fails and prints the reason in place of the JSON.
  return encoded ? *encoded : "error: " + encoded.error().message();
}

// One round trip: the reply as received and the exact request expected from it. The rows differ in
// which parts are rebuilt and which are passed through, and what says so.
struct Case {
  const char* what;
  const char* reply;
  const char* request;
};

TEST(BetaToParamTest, BlocksGoBackInTheRequestVocabulary) {
  // A rebuilt block follows the request's key order, with its type last, and drops what it does
  // not know: the text block loses "extra" and its citation loses file_id. A part passed through
  // keeps its keys and their order, so {"type":"direct","since":3} returns unchanged. Tool input
  // loses its spacing and nothing else: {"b": 2.50, "a":1} becomes {"b":2.50,"a":1}, with b still
  // first and 2.50 not shortened to 2.5.
  const Case cases[] = {
      {"unknown kind: as received, compacted", R"({"type":"hologram", "z":1,"a":{"b":2}})",
       R"({"type":"hologram","z":1,"a":{"b":2}})"},
      {"text: unknown keys dropped, citation file_id dropped, unknown citation as received",
       R"({"type":"text","text":"t","extra":true,"citations":[{"type":"char_location",)"
       R"("cited_text":"c","document_index":1,"document_title":null,"start_char_index":0,)"
       R"("end_char_index":2,"file_id":"f"},{"type":"future_location","x":1}]})",
       R"({"text":"t","citations":[{"document_title":null,"cited_text":"c","document_index":1,)"
       R"("end_char_index":2,"start_char_index":0,"type":"char_location"},)"
       R"({"type":"future_location","x":1}],"type":"text"})"},
      {"tool use: input compacted with its order and number text, null toolset, caller of an "
       "unknown kind as received",
       R"({"type":"tool_use","id":"tu","name":"f","input":{"b": 2.50, "a":1},)"
       R"("toolset_name":null,"caller":{"type":"robot","id":7}})",
       R"({"id":"tu","input":{"b":2.50,"a":1},"name":"f","toolset_name":null,)"
       R"("caller":{"type":"robot","id":7},"type":"tool_use"})"},
      {"tool use: a known caller as received, its unknown keys and their order kept",
       R"({"type":"tool_use","id":"tu","name":"f","input":{},)"
       R"("caller":{"type":"direct","since":3}})",
       R"({"id":"tu","input":{},"name":"f","caller":{"type":"direct","since":3},"type":"tool_use"})"},
      {"web fetch: the fetched document as received",
       R"({"type":"web_fetch_tool_result","tool_use_id":"w","content":{"type":"web_fetch_result",)"
       R"("url":"u","retrieved_at":"now","content":{"type":"document","source":{"type":"text",)"
       R"("media_type":"text/plain","data":"d"},"z":0}}})",
       R"({"content":{"type":"web_fetch_result","url":"u","retrieved_at":"now","content":)"
       R"({"type":"document","source":{"type":"text","media_type":"text/plain","data":"d"},"z":0}},)"
       R"("tool_use_id":"w","type":"web_fetch_tool_result"})"},
      {"text editor: a string replacement's result as received",
       R"({"type":"text_editor_code_execution_tool_result","tool_use_id":"e","content":)"
       R"({"type":"text_editor_code_execution_str_replace_result","lines":["a"],"old_start":1}})",
       R"({"content":{"type":"text_editor_code_execution_str_replace_result","lines":["a"],)"
       R"("old_start":1},"tool_use_id":"e","type":"text_editor_code_execution_tool_result"})"},
      {"code execution: the content member follows its type",
       R"({"type":"code_execution_tool_result","tool_use_id":"c","content":{"type":)"
       R"("code_execution_tool_result_error","error_code":"unavailable","encrypted_stdout":"x"}})",
       R"({"content":{"error_code":"unavailable","type":"code_execution_tool_result_error"},)"
       R"("tool_use_id":"c","type":"code_execution_tool_result"})"},
      {"compaction: null signature kept, known tool changes as received",
       R"({"type":"compaction","content":"sum","encrypted_content":"e","signature":null,)"
       R"("tool_changes":[{"type":"tool_removal","tool":{"type":"tool_reference","name":"f"},)"
       R"("why":"unused"},{"type":"tool_shuffle","n":1}]})",
       R"({"content":"sum","encrypted_content":"e","signature":null,"tool_changes":[)"
       R"({"type":"tool_removal","tool":{"type":"tool_reference","name":"f"},"why":"unused"},)"
       R"({"type":"tool_shuffle","n":1}],"type":"compaction"})"},
      {"MCP tool listing: as received, every key kept",
       R"({"type":"mcp_tool_listing","mcp_server_name":"s","tools":[{"name":"a",)"
       R"("input_schema":{"type":"object"},"annotations":{"x":1}}],"next":"c1"})",
       R"({"type":"mcp_tool_listing","mcp_server_name":"s","tools":[{"name":"a",)"
       R"("input_schema":{"type":"object"},"annotations":{"x":1}}],"next":"c1"})"},
      {"fallback: the trigger as received",
       R"({"type":"fallback","from":{"model":"a"},"to":{"model":"b"},)"
       R"("trigger":{"type":"refusal","category":"cyber"}})",
       R"({"from":{"model":"a"},"to":{"model":"b"},"trigger":{"type":"refusal","category":"cyber"},)"
       R"("type":"fallback"})"},
      {"MCP tool use, key by key",
       R"({"type":"mcp_tool_use","id":"m","name":"n","server_name":"s","input":{}})",
       R"({"id":"m","input":{},"name":"n","server_name":"s","type":"mcp_tool_use"})"},
      {"MCP tool result: content neither a text nor a list is left out",
       R"({"type":"mcp_tool_result","tool_use_id":"t","is_error":false,"content":{"rows":1}})",
       R"({"tool_use_id":"t","is_error":false,"type":"mcp_tool_result"})"},
      {"container upload", R"({"type":"container_upload","file_id":"file_1"})",
       R"({"file_id":"file_1","type":"container_upload"})"},
  };
  // All rows go through the content block union, so the choice of kind by type is tested together
  // with each conversion.
  for (const Case& c : cases) {
    EXPECT_EQ(ToRequest<api::BetaContentBlockUnion>(c.reply), c.request) << c.what;
  }
}

// A whole message is cut down to what a conversation turn needs, with its blocks converted by the
// same rules as in the table above.
TEST(BetaToParamTest, MessageBecomesAnAssistantTurn) {
  // The smallest message: an empty content list is still written as [], not left out, while the id
  // and usage are dropped.
  EXPECT_EQ(ToRequest<api::BetaMessage>(R"({"id":"m","role":"assistant","content":[],"usage":{}})"),
            R"({"content":[],"role":"assistant"})");
  // Only the role and the blocks travel; a block of an unknown kind keeps its place.
  EXPECT_EQ(ToRequest<api::BetaMessage>(
                R"({"id":"m","type":"message","role":"assistant","model":"x","content":[)"
                R"({"type":"text","text":"a"},{"type":"hologram","z":1},)"
                R"({"type":"redacted_thinking","data":"d"}],"stop_reason":"end_turn"})"),
            R"({"content":[{"text":"a","type":"text"},{"type":"hologram","z":1},)"
            R"({"data":"d","type":"redacted_thinking"}],"role":"assistant"})");
}

// A caller may hold a block as its own record instead of the union. Both routes must give the same
// request, so a change to the conversion of one has to be matched in the other.
TEST(BetaToParamTest, OneBlockConvertsAsItsUnionDoes) {
  // The content is a plain string here, one of the two shapes that are carried over; the object in
  // the table above is left out.
  const char* block =
      R"({"type":"mcp_tool_result","tool_use_id":"t","is_error":false,"content":"ok"})";
  // The two results are compared with each other and not with a fixed text, since the point is
  // that the routes agree.
  EXPECT_EQ(ToRequest<api::BetaMCPToolResultBlock>(block),
            ToRequest<api::BetaContentBlockUnion>(block));
}

// The per-iteration usage list has a name of its own.
static_assert(
    std::is_same_v<api::BetaIterationsUsage, decltype(api::BetaUsage().Iterations().value)>);

}  // namespace
}  // namespace kiv::sdk
