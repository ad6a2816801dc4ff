/*
 * Turns a reply received from the service into the request records that send it back as an
 * assistant turn. The message overload converts the content blocks in order, the block overload
 * picks a conversion by kind, and those conversions call further ones for citations, callers and
 * nested results. Data crosses in two ways: known shapes are copied member by member, while
 * unrecognised kinds and some nested objects are carried over as their received JSON through
 * Received. A request union is filled by setting one of its of_ members or by being replaced whole
 * with such JSON. The functions share no state and only read the reply.
 */
#include "sdk/messages/to_param.h"

#include <string>
#include <vector>

namespace sdk::messages {
namespace {

// A request value of type R that encodes as the received JSON.
template <class R>
R Received(std::string_view raw) {
  R r;
  // The text is copied into a string of its own, so the request value does not depend on the
  // buffer that raw views. Only the override is set: the typed members of r keep their defaults
  // and do not show what the JSON holds.
  r.meta.SetOverride(std::string(raw));
  return r;
}

// The four reply caller unions share their fields and the four request unions their members.
template <class Request, class ReplyUnion>
Request CallerToParam(const json::Member<ReplyUnion>& caller) {
  // Without a valid caller the result is a union with no member set, so no caller is made up for a
  // block that came without one.
  if (!caller.field.Valid()) return Request();
  const ReplyUnion& c = caller.value;
  Request out;
  auto any = c.AsAny();
  // Each named kind sets the matching typed member, so code that reads the request can still tell
  // the kinds apart. The ToParam overloads called here themselves carry the caller's received
  // JSON, so no branch rebuilds a caller from single fields.
  switch (any.kind()) {
    case ReplyUnion::Kind::kDirect:
      out.of_direct = ToParam(c.AsDirect());
      break;
    case ReplyUnion::Kind::kCodeExecution20250825:
      out.of_code_execution20250825 = ToParam(c.AsCodeExecution20250825());
      break;
    case ReplyUnion::Kind::kCodeExecution20260120:
      out.of_code_execution20260120 = ToParam(c.AsCodeExecution20260120());
      break;
    default:
      // Reached for a kind with no case above. The union itself takes the override, since no of_
      // member fits, and the caller goes back as it came.
      out = Received<Request>(c.RawJSON());
  }
  return out;
}

// Builds the constant from the string the reply held instead of default-constructing it, so role
// and type members repeat what was received.
template <class C>
C Const(const json::Member<std::string>& member) {
  return C(member.value);
}

// Keeps a missing list apart from an empty one: an invalid field gives nullopt, while a received
// [] gives an optional that holds an empty vector.
std::optional<std::vector<api::TextCitationParamUnion>> CitationsToParam(
    const json::Member<std::vector<api::TextCitationUnion>>& citations) {
  if (!citations.field.Valid()) return std::nullopt;
  std::vector<api::TextCitationParamUnion> out;
  out.reserve(citations.value.size());
  for (const auto& c : citations.value) out.push_back(ToParam(c));
  return out;
}

// Serves both the plain and the encrypted code execution result, whose files have the same type.
// Bash output files have a type of their own and are converted in their own overload.
std::vector<api::CodeExecutionOutputBlockParam> Outputs(
    const std::vector<api::CodeExecutionOutputBlock>& outputs) {
  std::vector<api::CodeExecutionOutputBlockParam> out;
  out.reserve(outputs.size());
  for (const auto& o : outputs) out.push_back(ToParam(o));
  return out;
}

}  // namespace

api::MessageParam ToParam(const api::Message& message) {
  api::AssistantMessageParam turn;
  // The role is copied from the reply, although the record filled here is the assistant one in any
  // case.
  turn.role = Const<constant::Assistant>(message.Role());
  std::vector<api::ContentBlockParamUnion> content;
  const auto blocks = message.Content().value;
  content.reserve(blocks.size());
  // One request block is added per reply block, in the same order and with none skipped: a
  // thinking, a text and a tool use block give three entries in that sequence. Blocks of an
  // unknown kind keep their place too.
  for (const auto& b : blocks) content.push_back(ToParam(b));
  turn.content = std::move(content);
  api::MessageParam out;
  out.of_assistant = std::move(turn);
  return out;
}

api::ContentBlockParamUnion ToParam(const api::ContentBlockUnion& block) {
  using Kind = api::ContentBlockUnion::Kind;
  api::ContentBlockParamUnion out;
  // The switch has no default, so a kind added to the enum needs a case here. Without one, control
  // would fall through to the return with no member set, and the content of that block would be
  // lost from the turn.
  switch (block.AsAny().kind()) {
    case Kind::kText:
      out.of_text = ToParam(block.AsText());
      break;
    case Kind::kThinking:
      out.of_thinking = ToParam(block.AsThinking());
      break;
    case Kind::kRedactedThinking:
      out.of_redacted_thinking = ToParam(block.AsRedactedThinking());
      break;
    case Kind::kToolUse:
      out.of_tool_use = ToParam(block.AsToolUse());
      break;
    case Kind::kServerToolUse:
      out.of_server_tool_use = ToParam(block.AsServerToolUse());
      break;
    case Kind::kWebSearchToolResult:
      out.of_web_search_tool_result = ToParam(block.AsWebSearchToolResult());
      break;
    case Kind::kWebFetchToolResult:
      out.of_web_fetch_tool_result = ToParam(block.AsWebFetchToolResult());
      break;
    case Kind::kCodeExecutionToolResult:
      out.of_code_execution_tool_result = ToParam(block.AsCodeExecutionToolResult());
      break;
    case Kind::kBashCodeExecutionToolResult:
      out.of_bash_code_execution_tool_result = ToParam(block.AsBashCodeExecutionToolResult());
      break;
    case Kind::kTextEditorCodeExecutionToolResult:
      out.of_text_editor_code_execution_tool_result =
          ToParam(block.AsTextEditorCodeExecutionToolResult());
      break;
    case Kind::kToolSearchToolResult:
      out.of_tool_search_tool_result = ToParam(block.AsToolSearchToolResult());
      break;
    case Kind::kContainerUpload:
      out.of_container_upload = ToParam(block.AsContainerUpload());
      break;
    case Kind::kNone:
      // A block whose kind the reply types do not recognise is sent back whole as its JSON. The
      // assignment replaces the union itself because there is no typed member to put it in.
      out = Received<api::ContentBlockParamUnion>(block.RawJSON());
      break;
  }
  return out;
}

api::TextBlockParam ToParam(const api::TextBlock& block) {
  api::TextBlockParam p;
  p.text = block.Text().value;
  p.citations = CitationsToParam(block.Citations());
  p.type = Const<constant::Text>(block.Type());
  return p;
}

api::ThinkingBlockParam ToParam(const api::ThinkingBlock& block) {
  api::ThinkingBlockParam p;
  // Signature and thinking text are copied as a pair without any change. Trimming or rewriting
  // either one here would send back a combination that the service did not issue.
  p.signature = block.Signature().value;
  p.thinking = block.Thinking().value;
  p.type = Const<constant::Thinking>(block.Type());
  return p;
}

api::RedactedThinkingBlockParam ToParam(const api::RedactedThinkingBlock& block) {
  api::RedactedThinkingBlockParam p;
  // The data is passed on as an opaque string; nothing here parses or decodes it.
  p.data = block.Data().value;
  p.type = Const<constant::RedactedThinking>(block.Type());
  return p;
}

api::ToolUseBlockParam ToParam(const api::ToolUseBlock& block) {
  api::ToolUseBlockParam p;
  // The id must stay as received, because result blocks refer to their call by the same value in
  // tool_use_id.
  p.id = block.ID().value;
  // The input goes back byte for byte, as it was received.
  p.input = json::RawValue{std::string(block.Input().field.Raw())};
  p.name = block.Name().value;
  p.toolset_name = ToOpt(block.ToolsetName());
  // The request union is named explicitly because it appears only in the return type of
  // CallerToParam and cannot be deduced; the reply union is deduced from the argument.
  p.caller = CallerToParam<api::ToolUseBlockParamCallerUnion>(block.Caller());
  p.type = Const<constant::ToolUse>(block.Type());
  return p;
}

api::ServerToolUseBlockParam ToParam(const api::ServerToolUseBlock& block) {
  api::ServerToolUseBlockParam p;
  p.id = block.ID().value;
  // Taken from the raw text, not from a parsed value, so an input such as {"n": 1.0} is not
  // respelled as {"n":1} and its keys keep their order.
  p.input = json::RawValue{std::string(block.Input().field.Raw())};
  p.name = block.Name().value;
  p.caller = CallerToParam<api::ServerToolUseBlockParamCallerUnion>(block.Caller());
  p.type = Const<constant::ServerToolUse>(block.Type());
  return p;
}

api::WebSearchResultBlockParam ToParam(const api::WebSearchResultBlock& result) {
  api::WebSearchResultBlockParam p;
  p.encrypted_content = result.EncryptedContent().value;
  p.title = result.Title().value;
  p.url = result.URL().value;
  p.page_age = ToOpt(result.PageAge());
  p.type = Const<constant::WebSearchResult>(result.Type());
  return p;
}

api::WebSearchToolResultBlockParamContentUnion ToParam(
    const api::WebSearchToolResultBlockContentUnion& content) {
  api::WebSearchToolResultBlockParamContentUnion out;
  // No member tells the two kinds apart: an array holds the results, an object is the error.
  json::View node = content.node();
  // The shape of the JSON decides: an array of two objects gives two results, and an object with
  // an error_code goes to the error path below. An empty array is still a search that succeeded,
  // sent as an empty result list and not as an error.
  if (node.IsArray()) {
    std::vector<api::WebSearchResultBlockParam> results;
    results.reserve(node.size());
    // The items are read straight from the JSON node, so each is first wrapped as a typed
    // WebSearchResultBlock to reach the overload that copies its members.
    for (json::View item : node) results.push_back(ToParam(api::WebSearchResultBlock(item)));
    out.of_web_search_tool_result_block_item = std::move(results);
    return out;
  }
  // Any node that is not an array ends up here, and its error_code is the one member carried over.
  api::WebSearchToolRequestErrorObjectParam error;
  error.error_code = content.ErrorCode().value;
  out.of_request_web_search_tool_result_error = std::move(error);
  return out;
}

api::WebSearchToolResultBlockParam ToParam(const api::WebSearchToolResultBlock& block) {
  api::WebSearchToolResultBlockParam p;
  p.content = ToParam(block.Content().value);
  p.tool_use_id = block.ToolUseID().value;
  p.caller = CallerToParam<api::WebSearchToolResultBlockParamCallerUnion>(block.Caller());
  p.type = Const<constant::WebSearchToolResult>(block.Type());
  return p;
}

api::WebFetchToolResultBlockParam ToParam(const api::WebFetchToolResultBlock& block) {
  api::WebFetchToolResultBlockParam p;
  const auto content = block.Content().value;
  // A valid error_code is what marks the content as an error. Whatever lacks one is treated as a
  // fetched document and is not taken apart.
  if (content.ErrorCode().field.Valid()) {
    api::WebFetchToolResultErrorBlockParam error;
    error.error_code = content.ErrorCode().value;
    p.content.of_request_web_fetch_tool_result_error = std::move(error);
  } else {
    // A fetched document goes back as received.
    p.content = Received<api::WebFetchToolResultBlockParamContentUnion>(content.RawJSON());
  }
  p.tool_use_id = block.ToolUseID().value;
  p.caller = CallerToParam<api::WebFetchToolResultBlockParamCallerUnion>(block.Caller());
  p.type = Const<constant::WebFetchToolResult>(block.Type());
  return p;
}

api::CodeExecutionOutputBlockParam ToParam(const api::CodeExecutionOutputBlock& output) {
  api::CodeExecutionOutputBlockParam p;
  p.file_id = output.FileID().value;
  p.type = Const<constant::CodeExecutionOutput>(output.Type());
  return p;
}

api::BashCodeExecutionOutputBlockParam ToParam(const api::BashCodeExecutionOutputBlock& output) {
  api::BashCodeExecutionOutputBlockParam p;
  p.file_id = output.FileID().value;
  p.type = Const<constant::BashCodeExecutionOutput>(output.Type());
  return p;
}

api::CodeExecutionToolResultBlockParam ToParam(const api::CodeExecutionToolResultBlock& block) {
  api::CodeExecutionToolResultBlockParam p;
  const auto c = block.Content().value;
  // The order of these tests matters. The encrypted and plain results share content, return_code
  // and stderr, so the presence of encrypted_stdout is what separates them, and the plain form
  // comes last because it tests nothing. Content with return_code 0 and an encrypted_stdout takes
  // the second branch; the same content with stdout instead takes the third.
  if (c.ErrorCode().field.Valid()) {
    api::CodeExecutionToolResultErrorParam error;
    error.error_code = c.ErrorCode().value;
    p.content.of_request_code_execution_tool_result_error = std::move(error);
  } else if (c.EncryptedStdout().field.Valid()) {
    api::EncryptedCodeExecutionResultBlockParam result;
    result.content = Outputs(c.Content().value);
    result.encrypted_stdout = c.EncryptedStdout().value;
    result.return_code = c.ReturnCode().value;
    result.stderr = c.Stderr().value;
    p.content.of_request_encrypted_code_execution_result_block = std::move(result);
  } else {
    api::CodeExecutionResultBlockParam result;
    result.content = Outputs(c.Content().value);
    result.return_code = c.ReturnCode().value;
    result.stderr = c.Stderr().value;
    result.stdout = c.Stdout().value;
    p.content.of_request_code_execution_result_block = std::move(result);
  }
  p.tool_use_id = block.ToolUseID().value;
  p.type = Const<constant::CodeExecutionToolResult>(block.Type());
  return p;
}

api::BashCodeExecutionToolResultBlockParam ToParam(
    const api::BashCodeExecutionToolResultBlock& block) {
  api::BashCodeExecutionToolResultBlockParam p;
  const auto c = block.Content().value;
  // Two outcomes are enough here, as bash results have no encrypted form: a valid error_code gives
  // the error record, anything else the result record.
  if (c.ErrorCode().field.Valid()) {
    api::BashCodeExecutionToolResultErrorParam error;
    error.error_code = c.ErrorCode().value;
    p.content.of_request_bash_code_execution_tool_result_error = std::move(error);
  } else {
    api::BashCodeExecutionResultBlockParam result;
    std::vector<api::BashCodeExecutionOutputBlockParam> outputs;
    const auto replies = c.Content().value;
    outputs.reserve(replies.size());
    // Written out here because Outputs takes and returns the file type of the other code execution
    // tool.
    for (const auto& o : replies) outputs.push_back(ToParam(o));
    result.content = std::move(outputs);
    result.return_code = c.ReturnCode().value;
    result.stderr = c.Stderr().value;
    result.stdout = c.Stdout().value;
    p.content.of_request_bash_code_execution_result_block = std::move(result);
  }
  p.tool_use_id = block.ToolUseID().value;
  p.type = Const<constant::BashCodeExecutionToolResult>(block.Type());
  return p;
}

api::TextEditorCodeExecutionToolResultBlockParam ToParam(
    const api::TextEditorCodeExecutionToolResultBlock& block) {
  api::TextEditorCodeExecutionToolResultBlockParam p;
  const auto c = block.Content().value;
  if (c.ErrorCode().field.Valid()) {
    api::TextEditorCodeExecutionToolResultErrorParam error;
    error.error_code = c.ErrorCode().value;
    // This error and the tool search one carry a message beside the code; the other tool errors
    // converted here pass on the code alone.
    error.error_message = ToOpt(c.ErrorMessage());
    p.content.of_request_text_editor_code_execution_tool_result_error = std::move(error);
  } else {
    // View, create and string-replace results go back as received.
    p.content = Received<api::TextEditorCodeExecutionToolResultBlockParamContentUnion>(c.RawJSON());
  }
  p.tool_use_id = block.ToolUseID().value;
  p.type = Const<constant::TextEditorCodeExecutionToolResult>(block.Type());
  return p;
}

api::ToolReferenceBlockParam ToParam(const api::ToolReferenceBlock& reference) {
  api::ToolReferenceBlockParam p;
  p.tool_name = reference.ToolName().value;
  p.type = Const<constant::ToolReference>(reference.Type());
  return p;
}

api::ToolSearchToolResultBlockParam ToParam(const api::ToolSearchToolResultBlock& block) {
  api::ToolSearchToolResultBlockParam p;
  const auto c = block.Content().value;
  if (c.ErrorCode().field.Valid()) {
    api::ToolSearchToolResultErrorParam error;
    error.error_code = c.ErrorCode().value;
    error.error_message = ToOpt(c.ErrorMessage());
    p.content.of_request_tool_search_tool_result_error = std::move(error);
  } else {
    api::ToolSearchToolSearchResultBlockParam result;
    std::vector<api::ToolReferenceBlockParam> references;
    const auto replies = c.ToolReferences().value;
    references.reserve(replies.size());
    for (const auto& r : replies) references.push_back(ToParam(r));
    // Assigned even when the list is empty, so a search that matched no tool goes back as a result
    // with zero references and not as an error.
    result.tool_references = std::move(references);
    p.content.of_request_tool_search_tool_search_result_block = std::move(result);
  }
  p.tool_use_id = block.ToolUseID().value;
  p.type = Const<constant::ToolSearchToolResult>(block.Type());
  return p;
}

api::ContainerUploadBlockParam ToParam(const api::ContainerUploadBlock& block) {
  api::ContainerUploadBlockParam p;
  p.file_id = block.FileID().value;
  p.type = Const<constant::ContainerUpload>(block.Type());
  return p;
}

api::TextCitationParamUnion ToParam(const api::TextCitationUnion& citation) {
  using Kind = api::TextCitationUnion::Kind;
  api::TextCitationParamUnion out;
  // As with content blocks, there is no default: a new citation kind needs its own case, or it
  // would come out as a union with no member set.
  switch (citation.AsAny().kind()) {
    case Kind::kCharLocation: {
      // Positions are copied as numbers and never recomputed. A citation of characters 10 to 25 in
      // document 0 goes back with start_char_index 10, end_char_index 25 and document_index 0.
      const auto c = citation.AsCharLocation();
      api::CitationCharLocationParam p;
      p.document_title = ToOpt(c.DocumentTitle());
      p.cited_text = c.CitedText().value;
      p.document_index = c.DocumentIndex().value;
      p.end_char_index = c.EndCharIndex().value;
      p.start_char_index = c.StartCharIndex().value;
      p.type = Const<constant::CharLocation>(c.Type());
      out.of_char_location = std::move(p);
      break;
    }
    case Kind::kPageLocation: {
      const auto c = citation.AsPageLocation();
      api::CitationPageLocationParam p;
      p.document_title = ToOpt(c.DocumentTitle());
      p.cited_text = c.CitedText().value;
      p.document_index = c.DocumentIndex().value;
      p.end_page_number = c.EndPageNumber().value;
      p.start_page_number = c.StartPageNumber().value;
      p.type = Const<constant::PageLocation>(c.Type());
      out.of_page_location = std::move(p);
      break;
    }
    case Kind::kContentBlockLocation: {
      const auto c = citation.AsContentBlockLocation();
      api::CitationContentBlockLocationParam p;
      p.document_title = ToOpt(c.DocumentTitle());
      p.cited_text = c.CitedText().value;
      p.document_index = c.DocumentIndex().value;
      p.end_block_index = c.EndBlockIndex().value;
      p.start_block_index = c.StartBlockIndex().value;
      p.type = Const<constant::ContentBlockLocation>(c.Type());
      out.of_content_block_location = std::move(p);
      break;
    }
    case Kind::kWebSearchResultLocation: {
      const auto c = citation.AsWebSearchResultLocation();
      api::CitationWebSearchResultLocationParam p;
      // The title goes through ToOpt here, whereas the title of a WebSearchResultBlock is copied
      // as a plain value.
      p.title = ToOpt(c.Title());
      p.cited_text = c.CitedText().value;
      // Like encrypted_content in a search result, this is an opaque string that is returned
      // exactly as received.
      p.encrypted_index = c.EncryptedIndex().value;
      p.url = c.URL().value;
      p.type = Const<constant::WebSearchResultLocation>(c.Type());
      out.of_web_search_result_location = std::move(p);
      break;
    }
    case Kind::kSearchResultLocation: {
      const auto c = citation.AsSearchResultLocation();
      api::CitationSearchResultLocationParam p;
      p.title = ToOpt(c.Title());
      p.cited_text = c.CitedText().value;
      p.end_block_index = c.EndBlockIndex().value;
      // The block range and the result index belong together: blocks 0 to 2 of search result 1
      // keep all three numbers, with nothing shifted to fit the new request.
      p.search_result_index = c.SearchResultIndex().value;
      p.source = c.Source().value;
      p.start_block_index = c.StartBlockIndex().value;
      p.type = Const<constant::SearchResultLocation>(c.Type());
      out.of_search_result_location = std::move(p);
      break;
    }
    case Kind::kNone:
      // An unrecognised citation keeps its place in the list as received JSON, so the text block
      // still returns as many citations as it came with.
      out = Received<api::TextCitationParamUnion>(citation.RawJSON());
      break;
  }
  return out;
}

// The caller overloads wrap the whole received object, so members that the typed records do not
// name are sent back too. CallerToParam relies on them to fill its typed members.
api::DirectCallerParam ToParam(const api::DirectCaller& caller) {
  return Received<api::DirectCallerParam>(caller.RawJSON());
}
api::ServerToolCallerParam ToParam(const api::ServerToolCaller& caller) {
  return Received<api::ServerToolCallerParam>(caller.RawJSON());
}
api::ServerToolCaller20260120Param ToParam(const api::ServerToolCaller20260120& caller) {
  return Received<api::ServerToolCaller20260120Param>(caller.RawJSON());
}
// The two source overloads also carry the object whole; the document data stays in its encoded
// form inside the JSON and is not decoded on the way.
api::Base64PDFSourceParam ToParam(const api::Base64PDFSource& source) {
  return Received<api::Base64PDFSourceParam>(source.RawJSON());
}
api::PlainTextSourceParam ToParam(const api::PlainTextSource& source) {
  return Received<api::PlainTextSourceParam>(source.RawJSON());
}

}  // namespace sdk::messages
