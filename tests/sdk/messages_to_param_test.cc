// Turning reply blocks into the request blocks of the next turn (ToParam() of the reply views):
// what travels field by field and what goes back exactly as it was received.
#include <gtest/gtest.h>

#include <string>

#include <kiv/api/messages_message.h>
#include <kiv/json/param_encode.h>
#include <kiv/sdk/owned.h>

namespace kiv::sdk::messages {
namespace {

// Takes one reply block through the whole conversion: the text is parsed as the reply union,
// ToParam() turns it into the request form, and Marshal writes that out. A failed encoding comes
// back as a string starting with "error: ", which equals none of the expected JSON texts, so the
// caller's comparison fails and prints the reason.
std::string BlockToRequest(const std::string& reply_block) {
  Owned<api::ContentBlockUnion> block(reply_block);
  // Encoding happens while block is still in scope, so the result doesn't depend on whether the
  // parameter holds its own copy of the received text.
  auto encoded = json::Marshal(block->ToParam());
  return encoded ? *encoded : "error: " + encoded.error().message();
}

// One conversion to check. The members point to string literals, which live as long as the
// program, so the table needs no copies.
struct Case {
  const char* what;
  const char* reply;
  // Compared byte for byte, so key order, spacing and number spelling are part of the expectation.
  // An object built field by field has its members in the encoder's order with type last, whatever
  // order the reply had.
  const char* request;
};

// Covers both routes out of ToParam(). A block of a known kind is built anew from its known
// fields, so the text block loses extra. A part that goes back as received keeps its own keys in
// their order, like the caller whose tool_id still precedes type. Compacting removes white space
// between tokens and leaves the tokens alone: {"b": 2.50, "a":1} becomes {"b":2.50,"a":1}, with
// 2.50 not shortened to 2.5.
TEST(ToParamTest, BlocksGoBackInTheRequestVocabulary) {
  // Null and absent are told apart field by field. A null document_title, toolset_name, page_age
  // or error_message is written as null, while the first three are left out when the reply lacks
  // them: of the two web search results, one has a null page_age and the other has none. Null
  // citations are different and are left out as if absent.
  const Case cases[] = {
      {"unknown kind: as received, compacted", R"({"type":"hologram", "z":1,"a":{"b":2}})",
       R"({"type":"hologram","z":1,"a":{"b":2}})"},
      {"text without citations; unknown keys of a known kind are dropped",
       R"({"type":"text","text":"hi","extra":true})", R"({"text":"hi","type":"text"})"},
      {"text with null citations", R"({"type":"text","text":"hi","citations":null})",
       R"({"text":"hi","type":"text"})"},
      {"citations: file_id dropped, null title kept, unknown kind as received",
       R"({"type":"text","text":"t","citations":[{"type":"char_location","cited_text":"c",)"
       R"("document_index":1,"document_title":null,"start_char_index":0,"end_char_index":2,)"
       R"("file_id":"f"},{"type":"page_location","cited_text":"p","document_index":0,)"
       R"("start_page_number":1,"end_page_number":2},{"type":"future_location","x":1}]})",
       R"({"text":"t","citations":[{"document_title":null,"cited_text":"c","document_index":1,)"
       R"("end_char_index":2,"start_char_index":0,"type":"char_location"},{"cited_text":"p",)"
       R"("document_index":0,"end_page_number":2,"start_page_number":1,"type":"page_location"},)"
       R"({"type":"future_location","x":1}],"type":"text"})"},
      {"thinking", R"({"type":"thinking","thinking":"hmm","signature":"sig"})",
       R"({"signature":"sig","thinking":"hmm","type":"thinking"})"},
      {"tool use: input compacted with its order and number text, null toolset, no caller",
       R"({"type":"tool_use","id":"tu","name":"f","input":{"b": 2.50, "a":1},"toolset_name":null})",
       R"({"id":"tu","input":{"b":2.50,"a":1},"name":"f","toolset_name":null,"type":"tool_use"})"},
      {"tool use: a known caller as received, its unknown keys and their order kept",
       R"({"type":"tool_use","id":"tu","name":"f","input":{},)"
       R"("caller":{"tool_id":"t","type":"code_execution_20250825","extra":1}})",
       R"({"id":"tu","input":{},"name":"f",)"
       R"("caller":{"tool_id":"t","type":"code_execution_20250825","extra":1},"type":"tool_use"})"},
      {"tool use with a caller of an unknown kind",
       R"({"type":"tool_use","id":"tu","name":"f","input":{},"caller":{"type":"robot","id":7}})",
       R"({"id":"tu","input":{},"name":"f","caller":{"type":"robot","id":7},"type":"tool_use"})"},
      {"web search results with page ages",
       R"({"type":"web_search_tool_result","tool_use_id":"s","content":[{"type":"web_search_result",)"
       R"("url":"u","title":"t","encrypted_content":"e","page_age":null},{"type":"web_search_result",)"
       R"("url":"v","title":"w","encrypted_content":"f"}]})",
       R"({"content":[{"encrypted_content":"e","title":"t","url":"u","page_age":null,)"
       R"("type":"web_search_result"},{"encrypted_content":"f","title":"w","url":"v",)"
       R"("type":"web_search_result"}],"tool_use_id":"s","type":"web_search_tool_result"})"},
      {"web search error",
       R"({"type":"web_search_tool_result","tool_use_id":"s","content":{"type":"web_search_tool_result_error","error_code":"max_uses_exceeded"}})",
       R"({"content":{"error_code":"max_uses_exceeded","type":"web_search_tool_result_error"},)"
       R"("tool_use_id":"s","type":"web_search_tool_result"})"},
      {"web fetch success as received",
       R"({"type":"web_fetch_tool_result","tool_use_id":"w","content":{"type":"web_fetch_result","url":"u","retrieved_at":"now","content":{"type":"document"}}})",
       R"({"content":{"type":"web_fetch_result","url":"u","retrieved_at":"now","content":{"type":"document"}},)"
       R"("tool_use_id":"w","type":"web_fetch_tool_result"})"},
      {"code execution: the error wins over encrypted output",
       R"({"type":"code_execution_tool_result","tool_use_id":"c","content":{"type":"code_execution_tool_result_error","error_code":"unavailable","encrypted_stdout":"x"}})",
       R"({"content":{"error_code":"unavailable","type":"code_execution_tool_result_error"},)"
       R"("tool_use_id":"c","type":"code_execution_tool_result"})"},
      {"code execution result without outputs",
       R"({"type":"code_execution_tool_result","tool_use_id":"c","content":{"type":"code_execution_result","stdout":"ok","stderr":"","return_code":0,"content":[]}})",
       R"({"content":{"content":[],"return_code":0,"stderr":"","stdout":"ok","type":"code_execution_result"},)"
       R"("tool_use_id":"c","type":"code_execution_tool_result"})"},
      {"text editor view result as received",
       R"({"type":"text_editor_code_execution_tool_result","tool_use_id":"e","content":)"
       R"({"type":"text_editor_code_execution_view_result","file_type":"text","content":"x",)"
       R"("num_lines":1,"new_key":true}})",
       R"({"content":{"type":"text_editor_code_execution_view_result","file_type":"text",)"
       R"("content":"x","num_lines":1,"new_key":true},"tool_use_id":"e",)"
       R"("type":"text_editor_code_execution_tool_result"})"},
      {"text editor error, key by key",
       R"({"type":"text_editor_code_execution_tool_result","tool_use_id":"e","content":)"
       R"({"type":"text_editor_code_execution_tool_result_error","error_code":"unavailable",)"
       R"("error_message":null,"x":1}})",
       R"({"content":{"error_code":"unavailable","error_message":null,)"
       R"("type":"text_editor_code_execution_tool_result_error"},"tool_use_id":"e",)"
       R"("type":"text_editor_code_execution_tool_result"})"},
      {"container upload", R"({"type":"container_upload","file_id":"file_1"})",
       R"({"file_id":"file_1","type":"container_upload"})"},
  };
  // EXPECT_EQ doesn't end the test on a mismatch, so one run reports each case that differs, named
  // by its what text.
  for (const Case& c : cases) EXPECT_EQ(BlockToRequest(c.reply), c.request) << c.what;
}

// A whole reply shrinks to content and role. Its id, model, stop_reason and usage don't travel,
// and the blocks inside keep their reply order while being rebuilt with type last, like the single
// blocks above.
TEST(ToParamTest, MessageBecomesAnAssistantTurn) {
  // A reply without blocks still gives "content":[]; the member isn't dropped for being empty.
  Owned<api::Message> empty(R"({"id":"m","role":"assistant","content":[],"usage":{}})");
  EXPECT_EQ(json::Marshal(empty->ToParam()).value(), R"({"content":[],"role":"assistant"})");

  Owned<api::Message> two(
      R"({"id":"m","role":"assistant","model":"x","content":[{"type":"text","text":"a"},)"
      R"({"type":"redacted_thinking","data":"d"}],"stop_reason":"end_turn"})");
  EXPECT_EQ(json::Marshal(two->ToParam()).value(),
            R"({"content":[{"text":"a","type":"text"},{"data":"d","type":"redacted_thinking"}],)"
            R"("role":"assistant"})");
}

}  // namespace
}  // namespace kiv::sdk::messages
