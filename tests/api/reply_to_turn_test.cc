// A reply block sent back as the next request's block, in the standard and the beta vocabulary:
// which request member each kind becomes, which of its keys travel, and what goes back exactly
// as it was received.
#include <gtest/gtest.h>

#include <string>

#include <kiv/api/beta_messages_message.h>
#include <kiv/api/messages_message.h>
#include <kiv/json/param_encode.h>
#include <kiv/sdk/owned.h>

namespace kiv::api {
namespace {

// Takes one reply through the whole trip: it is read as a Reply, turned into its request form by
// ToParam, and marshalled to the text that would be sent. Reply is a block union, or a whole
// message in ReplyBecomesTheAssistantTurn. The result is exact text, so key order, spacing and
// number spelling all count when it is compared.
template <class Reply>
std::string Sent(const std::string& reply) {
  // Held in a named local so that the reply's owner is still alive while the parameter is built
  // from it and encoded on the next line.
  sdk::Owned<Reply> view(reply);
  auto encoded = json::Marshal(view->ToParam());
  // A failed encoding comes back as text starting with "error: ", so the caller's comparison fails
  // and prints the message instead of the test ending here with no hint of the cause.
  return encoded ? *encoded : "error: " + encoded.error().message();
}

// One reply block and what each form sends back; `beta` is left null where it is the standard
// text, and `standard` where only the beta form knows the kind (the standard form then sends the
// block back as received).
struct Case {
  // Printed by the scoped trace in Check, so a failing comparison names its row; it plays no part
  // in the comparison itself.
  const char* what;
  // The same text is read by both the standard and the beta union, so one row shows how the two
  // vocabularies differ on a single input.
  const char* reply;
  // Null asks for the reply's own text in compact form, which Check works out, so a row for a
  // beta-only kind need not spell out the standard result. This is how the MCP and advisor rows
  // work.
  const char* standard;
  // Defaults to null so that a row with one expected text holds for both forms. A row must set
  // this or `standard`: with both null, the beta comparison in Check would be handed a null
  // pointer as its expected text.
  const char* beta = nullptr;
};

// Runs each row through both unions over the half-open range from begin to end. The comparisons
// are EXPECTs, so a failing row does not stop the later ones, and a wrong standard form does not
// hide the result of the beta form.
void Check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->what);
    // The expected text for a null `standard`. The reply goes through the same encoder as the
    // converted blocks, so it can be compared with them byte for byte even where the row's text
    // has spaces between its members. Keys, their order and their values stay as the row gives
    // them: the fallback row expects the standard form to keep "x":1 inside "from", while the beta
    // form drops it.
    const std::string as_received =
        json::Marshal(json::Override<ContentBlockParamUnion>(std::string(c->reply))).value();
    // The null test has to be on this side, since `standard` is null in the rows for beta-only
    // kinds; there the standard union must return the block untouched.
    EXPECT_EQ(Sent<ContentBlockUnion>(c->reply), c->standard ? c->standard : as_received)
        << "standard";
    // Falls back to `standard`, not to the received text: a row without a beta text claims that
    // both forms send the same thing. A beta form that returns a block as received must therefore
    // be given that text explicitly, as the MCP tool listing row does.
    EXPECT_EQ(Sent<BetaContentBlockUnion>(c->reply), c->beta ? c->beta : c->standard) << "beta";
  }
}

// Takes both ends from the array itself, so a row can be added without updating a count. The
// argument must be a real array, because std::begin does not accept a plain pointer.
#define CHECK_CASES(cases) Check(std::begin(cases), std::end(cases))

// The place of "type" in an expected text shows which way a block went. A converted block is
// written afresh with "type" last, such as {"text":"hi","type":"text"}; a block returned as
// received keeps "type" where the reply had it, which is first in the hologram, image and MCP tool
// listing rows. Unknown keys follow the same split: "z" survives on the hologram, while "extra" is
// lost from the text block.
TEST(ReplyToTurnTest, BlockKinds) {
  // Tool input must pass through as raw JSON. 12345678901234567890 is above the largest signed
  // 64-bit integer and has no exact double, and 2.50 would lose its last zero if it were parsed
  // and printed again; both are expected back digit for digit. A caller object is likewise kept
  // whole, with "since":3, but a null caller is dropped. In compaction, by contrast, a null
  // encrypted_content is written as null, and only an absent one is left out.
  const Case cases[] = {
      {"a kind neither form knows goes back as received, compacted",
       R"({"type":"hologram", "z":1,"a":{"b":2}})", R"({"type":"hologram","z":1,"a":{"b":2}})"},
      {"a block without a type goes back as received", R"({"text":"hi","z":1})",
       R"({"text":"hi","z":1})"},
      {"a request-only kind is no reply kind: as received",
       R"({"type":"image","source":{"type":"url","url":"u"},"z":1})",
       R"({"type":"image","source":{"type":"url","url":"u"},"z":1})"},
      {"text: cache_control and unknown keys are not carried",
       R"({"type":"text","text":"hi","cache_control":{"type":"ephemeral"},"extra":true})",
       R"({"text":"hi","type":"text"})"},
      {"thinking", R"({"type":"thinking","thinking":"hmm","signature":"sig","x":1})",
       R"({"signature":"sig","thinking":"hmm","type":"thinking"})"},
      {"redacted thinking", R"({"type":"redacted_thinking","data":"d","cache_control":{}})",
       R"({"data":"d","type":"redacted_thinking"})"},
      {"tool use: input as received, no toolset, a direct caller as received",
       R"({"type":"tool_use","id":"tu","name":"f","input":{"n":12345678901234567890},)"
       R"("caller":{"type":"direct","since":3},"cache_control":{"type":"ephemeral"}})",
       R"({"id":"tu","input":{"n":12345678901234567890},"name":"f",)"
       R"("caller":{"type":"direct","since":3},"type":"tool_use"})"},
      {"tool use: a toolset name, an invalid caller left out",
       R"({"type":"tool_use","id":"tu","name":"f","input":{},"toolset_name":"ts","caller":null})",
       R"({"id":"tu","input":{},"name":"f","toolset_name":"ts","type":"tool_use"})"},
      {"server tool use: input as received, a caller, no cache_control",
       R"({"type":"server_tool_use","id":"st","name":"web_search","input":{"q":"x", "n":2.50},)"
       R"("caller":{"type":"code_execution_20260120","tool_id":"t"},"cache_control":{}})",
       R"({"id":"st","input":{"q":"x","n":2.50},"name":"web_search",)"
       R"("caller":{"type":"code_execution_20260120","tool_id":"t"},"type":"server_tool_use"})"},
      {"container upload", R"({"type":"container_upload","file_id":"file_1","cache_control":{}})",
       R"({"file_id":"file_1","type":"container_upload"})"},
      {"MCP tool use (beta)",
       R"({"type":"mcp_tool_use","id":"m","name":"n","server_name":"s","input":{"b":1,"a":2}})",
       nullptr,
       R"({"id":"m","input":{"b":1,"a":2},"name":"n","server_name":"s","type":"mcp_tool_use"})"},
      {"compaction (beta): no tool changes, no cache_control",
       R"({"type":"compaction","content":"sum","encrypted_content":null,"cache_control":{}})",
       nullptr, R"({"content":"sum","encrypted_content":null,"type":"compaction"})"},
      {"compaction (beta): two tool changes as received",
       R"({"type":"compaction","content":"sum","tool_changes":[{"type":"tool_addition",)"
       R"("tool":{"type":"tool_reference","name":"f"}},{"type":"tool_shuffle","n":1}]})",
       nullptr,
       R"({"content":"sum","tool_changes":[{"type":"tool_addition","tool":{"type":"tool_reference",)"
       R"("name":"f"}},{"type":"tool_shuffle","n":1}],"type":"compaction"})"},
      {"MCP tool listing (beta): every key kept",
       R"({"type":"mcp_tool_listing","mcp_server_name":"s","tools":[],"next":"c1"})", nullptr,
       R"({"type":"mcp_tool_listing","mcp_server_name":"s","tools":[],"next":"c1"})"},
      {"fallback (beta) without a trigger",
       R"({"type":"fallback","from":{"model":"a","x":1},"to":{"model":"b"}})", nullptr,
       R"({"from":{"model":"a"},"to":{"model":"b"},"type":"fallback"})"},
  };
  // The beta-only rows above pass nullptr as their third text, so each of them checks two things:
  // the standard form returns the block whole, and the beta form rebuilds it.
  CHECK_CASES(cases);
}

// Citations are converted one by one inside a text block, and their order must hold because each
// result is compared as one string. Known kinds are rebuilt from their known keys, while an
// unknown kind is passed through with all of its keys.
TEST(ReplyToTurnTest, Citations) {
  // The first row covers the three states of a title: null in the first citation is sent as null,
  // absent in the second sends no key, and "T" in the third is sent as text. The title comes ahead
  // of cited_text whenever it is written. In the second row future_location keeps its "x":1,
  // although file_id is dropped from the known kinds in the first.
  const Case cases[] = {
      {"three citations in order: file_id dropped, a null title kept, an absent one left out",
       R"({"type":"text","text":"t","citations":[{"type":"char_location","cited_text":"c",)"
       R"("document_index":1,"document_title":null,"start_char_index":0,"end_char_index":2,)"
       R"("file_id":"f"},{"type":"page_location","cited_text":"p","document_index":0,)"
       R"("start_page_number":1,"end_page_number":2,"file_id":"f"},{"type":"content_block_location",)"
       R"("cited_text":"b","document_index":2,"document_title":"T","start_block_index":0,)"
       R"("end_block_index":1}]})",
       R"({"text":"t","citations":[{"document_title":null,"cited_text":"c","document_index":1,)"
       R"("end_char_index":2,"start_char_index":0,"type":"char_location"},{"cited_text":"p",)"
       R"("document_index":0,"end_page_number":2,"start_page_number":1,"type":"page_location"},)"
       R"({"document_title":"T","cited_text":"b","document_index":2,"end_block_index":1,)"
       R"("start_block_index":0,"type":"content_block_location"}],"type":"text"})"},
      {"web search and search result locations; a newer kind as received",
       R"({"type":"text","text":"t","citations":[{"type":"web_search_result_location",)"
       R"("cited_text":"w","encrypted_index":"e","url":"u","title":null},)"
       R"({"type":"search_result_location","cited_text":"s","search_result_index":0,"source":"src",)"
       R"("start_block_index":0,"end_block_index":0,"title":"T"},{"type":"future_location","x":1}]})",
       R"({"text":"t","citations":[{"title":null,"cited_text":"w","encrypted_index":"e","url":"u",)"
       R"("type":"web_search_result_location"},{"title":"T","cited_text":"s","end_block_index":0,)"
       R"("search_result_index":0,"source":"src","start_block_index":0,)"
       R"("type":"search_result_location"},{"type":"future_location","x":1}],"type":"text"})"},
  };
  CHECK_CASES(cases);
}

// Each server tool result: a known result, a known error, and a newer kind holding newer nested
// kinds. The rows of a kind are tested in order on the content's valid keys.
TEST(ReplyToTurnTest, ServerToolResultContents) {
  // Which keys are valid decides the content's form, and its "type" text does not. A bash content
  // typed as a result but holding an error_code is sent as an error, and its stdout is lost. A
  // result type ending in _v2 is written back under the known name, yet the items in its list keep
  // their own: code_execution_result_v2 becomes code_execution_result while
  // code_execution_output_v2 stays. Web fetch successes and text editor contents without an
  // error_code are not rebuilt at all, so new_key and "pages" survive there.
  const Case cases[] = {
      {"web search: results, page ages by presence, a newer result kind's type copied",
       R"({"type":"web_search_tool_result","tool_use_id":"s","caller":{"type":"direct"},)"
       R"("content":[{"type":"web_search_result_v2","url":"u","title":"t","encrypted_content":"e",)"
       R"("page_age":null,"x":1},{"type":"web_search_result","url":"v","title":"w",)"
       R"("encrypted_content":"f","page_age":"2d"},{"type":"web_search_result","url":"z",)"
       R"("title":"z","encrypted_content":"g"}]})",
       R"({"content":[{"encrypted_content":"e","title":"t","url":"u","page_age":null,)"
       R"("type":"web_search_result_v2"},{"encrypted_content":"f","title":"w","url":"v",)"
       R"("page_age":"2d","type":"web_search_result"},{"encrypted_content":"g","title":"z",)"
       R"("url":"z","type":"web_search_result"}],"tool_use_id":"s","caller":{"type":"direct"},)"
       R"("type":"web_search_tool_result"})"},
      {"web search: an error",
       R"({"type":"web_search_tool_result","tool_use_id":"s","content":)"
       R"({"type":"web_search_tool_result_error","error_code":"max_uses_exceeded"}})",
       R"({"content":{"error_code":"max_uses_exceeded","type":"web_search_tool_result_error"},)"
       R"("tool_use_id":"s","type":"web_search_tool_result"})"},
      {"web search: a newer error kind; only the beta form copies its type",
       R"({"type":"web_search_tool_result","tool_use_id":"s","content":)"
       R"({"type":"web_search_tool_result_error_v2","error_code":"too_many_requests","retry":1}})",
       R"({"content":{"error_code":"too_many_requests","type":"web_search_tool_result_error"},)"
       R"("tool_use_id":"s","type":"web_search_tool_result"})",
       R"({"content":{"error_code":"too_many_requests","type":"web_search_tool_result_error_v2"},)"
       R"("tool_use_id":"s","type":"web_search_tool_result"})"},
      {"web fetch: a success as received",
       R"({"type":"web_fetch_tool_result","tool_use_id":"w","content":{"type":"web_fetch_result",)"
       R"("url":"u","retrieved_at":"now","content":{"type":"document","z":0}}})",
       R"({"content":{"type":"web_fetch_result","url":"u","retrieved_at":"now","content":)"
       R"({"type":"document","z":0}},"tool_use_id":"w","type":"web_fetch_tool_result"})"},
      {"web fetch: an error, its caller kept",
       R"({"type":"web_fetch_tool_result","tool_use_id":"w","caller":{"type":"robot"},)"
       R"("content":{"type":"web_fetch_tool_result_error","error_code":"url_not_accessible","x":1}})",
       R"({"content":{"error_code":"url_not_accessible","type":"web_fetch_tool_result_error"},)"
       R"("tool_use_id":"w","caller":{"type":"robot"},"type":"web_fetch_tool_result"})"},
      {"web fetch: a newer success with a newer document as received",
       R"({"type":"web_fetch_tool_result","tool_use_id":"w","content":{"type":"web_fetch_result_v2",)"
       R"("url":"u","content":{"type":"document_v2","pages":2}}})",
       R"({"content":{"type":"web_fetch_result_v2","url":"u","content":{"type":"document_v2",)"
       R"("pages":2}},"tool_use_id":"w","type":"web_fetch_tool_result"})"},
      {"code execution: a result with outputs",
       R"({"type":"code_execution_tool_result","tool_use_id":"c","content":{"type":)"
       R"("code_execution_result","stdout":"ok","stderr":"","return_code":0,"content":)"
       R"([{"type":"code_execution_output","file_id":"f1","x":1}]}})",
       R"({"content":{"content":[{"file_id":"f1","type":"code_execution_output"}],"return_code":0,)"
       R"("stderr":"","stdout":"ok","type":"code_execution_result"},"tool_use_id":"c",)"
       R"("type":"code_execution_tool_result"})"},
      {"code execution: an error",
       R"({"type":"code_execution_tool_result","tool_use_id":"c","content":)"
       R"({"type":"code_execution_tool_result_error","error_code":"unavailable"}})",
       R"({"content":{"error_code":"unavailable","type":"code_execution_tool_result_error"},)"
       R"("tool_use_id":"c","type":"code_execution_tool_result"})"},
      {"code execution: the error is tested before the encrypted output",
       R"({"type":"code_execution_tool_result","tool_use_id":"c","content":{"type":)"
       R"("encrypted_code_execution_result","error_code":"unavailable","encrypted_stdout":"x"}})",
       R"({"content":{"error_code":"unavailable","type":"code_execution_tool_result_error"},)"
       R"("tool_use_id":"c","type":"code_execution_tool_result"})"},
      {"code execution: an encrypted result",
       R"({"type":"code_execution_tool_result","tool_use_id":"c","content":{"type":)"
       R"("encrypted_code_execution_result","encrypted_stdout":"x","stderr":"e","return_code":1,)"
       R"("content":[{"type":"code_execution_output","file_id":"f"}]}})",
       R"({"content":{"content":[{"file_id":"f","type":"code_execution_output"}],)"
       R"("encrypted_stdout":"x","return_code":1,"stderr":"e","type":"encrypted_code_execution_result"},)"
       R"("tool_use_id":"c","type":"code_execution_tool_result"})"},
      {"code execution: a newer result with newer outputs keeps every field",
       R"({"type":"code_execution_tool_result","tool_use_id":"c","content":{"type":)"
       R"("code_execution_result_v2","stdout":"42\n","stderr":"","return_code":0,"content":)"
       R"([{"type":"code_execution_output_v2","file_id":"file_1"}]}})",
       R"({"content":{"content":[{"file_id":"file_1","type":"code_execution_output_v2"}],)"
       R"("return_code":0,"stderr":"","stdout":"42\n","type":"code_execution_result"},)"
       R"("tool_use_id":"c","type":"code_execution_tool_result"})"},
      {"code execution: a result without output blocks writes an empty list",
       R"({"type":"code_execution_tool_result","tool_use_id":"c","content":{"type":)"
       R"("code_execution_result","stdout":"ok","stderr":"","return_code":0}})",
       R"({"content":{"content":[],"return_code":0,"stderr":"","stdout":"ok",)"
       R"("type":"code_execution_result"},"tool_use_id":"c","type":"code_execution_tool_result"})"},
      {"bash: a result with outputs",
       R"({"type":"bash_code_execution_tool_result","tool_use_id":"b","content":{"type":)"
       R"("bash_code_execution_result","stdout":"ok","stderr":"","return_code":0,"content":)"
       R"([{"type":"bash_code_execution_output","file_id":"f1"}]}})",
       R"({"content":{"content":[{"file_id":"f1","type":"bash_code_execution_output"}],)"
       R"("return_code":0,"stderr":"","stdout":"ok","type":"bash_code_execution_result"},)"
       R"("tool_use_id":"b","type":"bash_code_execution_tool_result"})"},
      {"bash: an error, even where the type names a result",
       R"({"type":"bash_code_execution_tool_result","tool_use_id":"b","content":{"type":)"
       R"("bash_code_execution_result","error_code":"output_file_too_large","stdout":"x"}})",
       R"({"content":{"error_code":"output_file_too_large",)"
       R"("type":"bash_code_execution_tool_result_error"},"tool_use_id":"b",)"
       R"("type":"bash_code_execution_tool_result"})"},
      {"bash: a newer result with newer outputs keeps every field",
       R"({"type":"bash_code_execution_tool_result","tool_use_id":"b","content":{"type":)"
       R"("bash_code_execution_result_v2","stdout":"1","stderr":"w","return_code":2,"content":)"
       R"([{"type":"bash_code_execution_output_v2","file_id":"f2"}]}})",
       R"({"content":{"content":[{"file_id":"f2","type":"bash_code_execution_output_v2"}],)"
       R"("return_code":2,"stderr":"w","stdout":"1","type":"bash_code_execution_result"},)"
       R"("tool_use_id":"b","type":"bash_code_execution_tool_result"})"},
      {"text editor: a view result as received",
       R"({"type":"text_editor_code_execution_tool_result","tool_use_id":"e","content":)"
       R"({"type":"text_editor_code_execution_view_result","file_type":"text","content":"x",)"
       R"("num_lines":1,"new_key":true}})",
       R"({"content":{"type":"text_editor_code_execution_view_result","file_type":"text",)"
       R"("content":"x","num_lines":1,"new_key":true},"tool_use_id":"e",)"
       R"("type":"text_editor_code_execution_tool_result"})"},
      {"text editor: an error, a null message kept",
       R"({"type":"text_editor_code_execution_tool_result","tool_use_id":"e","content":)"
       R"({"type":"text_editor_code_execution_tool_result_error","error_code":"unavailable",)"
       R"("error_message":null,"x":1}})",
       R"({"content":{"error_code":"unavailable","error_message":null,)"
       R"("type":"text_editor_code_execution_tool_result_error"},"tool_use_id":"e",)"
       R"("type":"text_editor_code_execution_tool_result"})"},
      {"text editor: a newer result kind as received",
       R"({"type":"text_editor_code_execution_tool_result","tool_use_id":"e","content":)"
       R"({"type":"text_editor_code_execution_move_result","from":"a","to":"b"}})",
       R"({"content":{"type":"text_editor_code_execution_move_result","from":"a","to":"b"},)"
       R"("tool_use_id":"e","type":"text_editor_code_execution_tool_result"})"},
      {"text editor: a newer error kind, no message",
       R"({"type":"text_editor_code_execution_tool_result","tool_use_id":"e","content":)"
       R"({"type":"text_editor_code_execution_tool_result_error_v2","error_code":"file_not_found"}})",
       R"({"content":{"error_code":"file_not_found",)"
       R"("type":"text_editor_code_execution_tool_result_error"},"tool_use_id":"e",)"
       R"("type":"text_editor_code_execution_tool_result"})"},
      {"tool search: references in order",
       R"({"type":"tool_search_tool_result","tool_use_id":"t","content":{"type":)"
       R"("tool_search_tool_search_result","tool_references":[{"type":"tool_reference",)"
       R"("tool_name":"a"},{"type":"tool_reference","tool_name":"b","cache_control":{}}]}})",
       R"({"content":{"tool_references":[{"tool_name":"a","type":"tool_reference"},)"
       R"({"tool_name":"b","type":"tool_reference"}],"type":"tool_search_tool_search_result"},)"
       R"("tool_use_id":"t","type":"tool_search_tool_result"})"},
      {"tool search: an error with its message",
       R"({"type":"tool_search_tool_result","tool_use_id":"t","content":{"type":)"
       R"("tool_search_tool_result_error","error_code":"unavailable","error_message":"down"}})",
       R"({"content":{"error_code":"unavailable","error_message":"down",)"
       R"("type":"tool_search_tool_result_error"},"tool_use_id":"t","type":"tool_search_tool_result"})"},
      {"tool search: a newer result with newer references keeps them",
       R"({"type":"tool_search_tool_result","tool_use_id":"t","content":{"type":)"
       R"("tool_search_tool_search_result_v2","tool_references":[{"type":"tool_reference_v2",)"
       R"("tool_name":"a"}]}})",
       R"({"content":{"tool_references":[{"tool_name":"a","type":"tool_reference_v2"}],)"
       R"("type":"tool_search_tool_search_result"},"tool_use_id":"t","type":"tool_search_tool_result"})"},
      {"tool search: a result without references writes an empty list",
       R"({"type":"tool_search_tool_result","tool_use_id":"t","content":{"type":)"
       R"("tool_search_tool_search_result"}})",
       R"({"content":{"tool_references":[],"type":"tool_search_tool_search_result"},)"
       R"("tool_use_id":"t","type":"tool_search_tool_result"})"},
      {"advisor (beta): a result",
       R"({"type":"advisor_tool_result","tool_use_id":"a","content":{"type":"advisor_result",)"
       R"("text":"do x","stop_reason":"end_turn"}})",
       nullptr,
       R"({"content":{"text":"do x","stop_reason":"end_turn","type":"advisor_result"},)"
       R"("tool_use_id":"a","type":"advisor_tool_result"})"},
      {"advisor (beta): a redacted result, a null stop reason kept",
       R"({"type":"advisor_tool_result","tool_use_id":"a","content":{"type":)"
       R"("advisor_redacted_result","encrypted_content":"e","stop_reason":null}})",
       nullptr,
       R"({"content":{"encrypted_content":"e","stop_reason":null,"type":"advisor_redacted_result"},)"
       R"("tool_use_id":"a","type":"advisor_tool_result"})"},
      {"advisor (beta): an error",
       R"({"type":"advisor_tool_result","tool_use_id":"a","content":{"type":)"
       R"("advisor_tool_result_error","error_code":"overloaded"}})",
       nullptr,
       R"({"content":{"error_code":"overloaded","type":"advisor_tool_result_error"},)"
       R"("tool_use_id":"a","type":"advisor_tool_result"})"},
      {"advisor (beta): the error is tested before the redacted content",
       R"({"type":"advisor_tool_result","tool_use_id":"a","content":{"type":)"
       R"("advisor_redacted_result","encrypted_content":"e","error_code":"overloaded"}})",
       nullptr,
       R"({"content":{"error_code":"overloaded","type":"advisor_tool_result_error"},)"
       R"("tool_use_id":"a","type":"advisor_tool_result"})"},
      {"advisor (beta): a newer result kind with newer keys",
       R"({"type":"advisor_tool_result","tool_use_id":"a","content":{"type":"advisor_result_v2",)"
       R"("text":"t","sources":[{"type":"source_v2"}]}})",
       nullptr,
       R"({"content":{"text":"t","type":"advisor_result"},"tool_use_id":"a",)"
       R"("type":"advisor_tool_result"})"},
      {"MCP tool result (beta): a text",
       R"({"type":"mcp_tool_result","tool_use_id":"m","is_error":false,"content":"ok"})", nullptr,
       R"({"tool_use_id":"m","is_error":false,"content":"ok","type":"mcp_tool_result"})"},
      {"MCP tool result (beta): text blocks converted as text blocks, a newer kind's type copied",
       R"({"type":"mcp_tool_result","tool_use_id":"m","is_error":null,"content":[{"type":"text",)"
       R"("text":"a","cache_control":{"type":"ephemeral"},"citations":[{"type":"future_location"}]},)"
       R"({"type":"text_v2","text":"b","lang":"en"}]})",
       nullptr,
       R"({"tool_use_id":"m","is_error":null,"content":[{"text":"a","citations":)"
       R"([{"type":"future_location"}],"type":"text"},{"text":"b","type":"text_v2"}],)"
       R"("type":"mcp_tool_result"})"},
      {"MCP tool result (beta): content neither a text nor a list is left out",
       R"({"type":"mcp_tool_result","tool_use_id":"m","content":{"rows":1}})", nullptr,
       R"({"tool_use_id":"m","type":"mcp_tool_result"})"},
  };
  // Missing members are treated by kind. A result without its list still sends an empty one, as in
  // "content":[] or "tool_references":[], whereas an absent page_age, error_message, stop_reason
  // or is_error sends no key and a null one sends null. MCP content that is an object, {"rows":1},
  // is dropped rather than sent. The newer web search error is the one row that sets both texts,
  // because there the two forms differ on a kind that both know.
  CHECK_CASES(cases);
}

// A whole reply converts each block as the block alone does: the message threads store this turn.
TEST(ReplyToTurnTest, ReplyBecomesTheAssistantTurn) {
  // The message carries members that have no place in a turn (id, model, stop_reason, usage and
  // its own type), plus two blocks that change on the way: a text with cache_control, and a newer
  // bash result that has no content list.
  const std::string reply =
      R"({"id":"m","type":"message","role":"assistant","model":"x","stop_reason":"end_turn",)"
      R"("usage":{},"content":[{"type":"text","text":"a","cache_control":{"type":"ephemeral"}},)"
      R"({"type":"bash_code_execution_tool_result","tool_use_id":"b","content":{"type":)"
      R"("bash_code_execution_result_v2","stdout":"1","stderr":"","return_code":0}}]})";
  // Only content and role remain. The text block has lost its cache_control, and the bash result
  // has gained "content":[] and the known type name, just as the single-block rows above expect. A
  // change to a block's conversion therefore shows up here as well.
  const std::string turn =
      R"({"content":[{"text":"a","type":"text"},{"content":{"content":[],"return_code":0,)"
      R"("stderr":"","stdout":"1","type":"bash_code_execution_result"},"tool_use_id":"b",)"
      R"("type":"bash_code_execution_tool_result"}],"role":"assistant"})";
  // Both vocabularies must give the same turn, since each block in this reply is of a kind that
  // both of them know.
  EXPECT_EQ(Sent<Message>(reply), turn);
  EXPECT_EQ(Sent<BetaMessage>(reply), turn);
  // An empty reply still yields a turn with its content key present as an empty list, not a turn
  // with the key left out.
  EXPECT_EQ(Sent<BetaMessage>(R"({"role":"assistant","content":[]})"),
            R"({"content":[],"role":"assistant"})");
}

// The content conversions also stand alone, and give what the block's conversion gives.
TEST(ReplyToTurnTest, ContentConvertsAlone) {
  // Reads the content by itself, without the tool_use_id and type of the block around it. The _v2
  // type is used on purpose, to show that the standard form's renaming belongs to the content's
  // conversion and not to the block's.
  sdk::Owned<WebSearchToolResultBlockContentUnion> error(
      R"({"type":"web_search_tool_result_error_v2","error_code":"unavailable"})");
  // The same content appears inside a whole block in the "newer error kind" row above; here too
  // the standard form writes the known type name and keeps the error_code.
  EXPECT_EQ(json::Marshal(error->ToParam()).value(),
            R"({"error_code":"unavailable","type":"web_search_tool_result_error"})");
#ifndef KIV_BASELINE
  // Only stdout is given, so the other members show what the conversion fills in: an empty output
  // list, a return_code of 0 and an empty stderr. A 0 in the sent text thus does not prove that
  // the reply had a return code. This part is built only where KIV_BASELINE is not defined.
  sdk::Owned<CodeExecutionToolResultBlockContentUnion> result(
      R"({"type":"code_execution_result","stdout":"s"})");
  EXPECT_EQ(
      json::Marshal(result->ToParam()).value(),
      R"({"content":[],"return_code":0,"stderr":"","stdout":"s","type":"code_execution_result"})");
#endif
}

}  // namespace
}  // namespace kiv::api
