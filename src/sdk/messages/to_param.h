// Turning a reply into the assistant turn of the next request. Every reply block, citation,
// caller and tool-result content becomes its request form, field by field; whatever this client
// cannot rebuild (a kind it does not know, a fetched document, a text editor result) goes back
// as the JSON that was received, through the request value's override. Nothing here fails.
#ifndef KIV_SDK_MESSAGES_TO_PARAM_H_
#define KIV_SDK_MESSAGES_TO_PARAM_H_

#include <optional>
#include <string>

#include "api/messages_block_params.h"
#include "api/messages_blocks.h"
#include "api/messages_message.h"

namespace sdk::messages {

// The reply as an assistant turn: its blocks in order, nothing else of the reply.
api::MessageParam ToParam(const api::Message& message);
// One block; a kind this client does not know is sent back as received.
api::ContentBlockParamUnion ToParam(const api::ContentBlockUnion& block);

api::TextBlockParam ToParam(const api::TextBlock& block);
api::ThinkingBlockParam ToParam(const api::ThinkingBlock& block);
api::RedactedThinkingBlockParam ToParam(const api::RedactedThinkingBlock& block);
api::ToolUseBlockParam ToParam(const api::ToolUseBlock& block);
api::ServerToolUseBlockParam ToParam(const api::ServerToolUseBlock& block);
api::WebSearchToolResultBlockParam ToParam(const api::WebSearchToolResultBlock& block);
api::WebFetchToolResultBlockParam ToParam(const api::WebFetchToolResultBlock& block);
api::CodeExecutionToolResultBlockParam ToParam(const api::CodeExecutionToolResultBlock& block);
api::BashCodeExecutionToolResultBlockParam ToParam(
    const api::BashCodeExecutionToolResultBlock& block);
api::TextEditorCodeExecutionToolResultBlockParam ToParam(
    const api::TextEditorCodeExecutionToolResultBlock& block);
api::ToolSearchToolResultBlockParam ToParam(const api::ToolSearchToolResultBlock& block);
api::ContainerUploadBlockParam ToParam(const api::ContainerUploadBlock& block);

api::WebSearchResultBlockParam ToParam(const api::WebSearchResultBlock& result);
api::WebSearchToolResultBlockParamContentUnion ToParam(
    const api::WebSearchToolResultBlockContentUnion& content);
api::CodeExecutionOutputBlockParam ToParam(const api::CodeExecutionOutputBlock& output);
api::BashCodeExecutionOutputBlockParam ToParam(const api::BashCodeExecutionOutputBlock& output);
api::ToolReferenceBlockParam ToParam(const api::ToolReferenceBlock& reference);
api::TextCitationParamUnion ToParam(const api::TextCitationUnion& citation);

// The callers' request twins carry the received caller JSON unchanged.
api::DirectCallerParam ToParam(const api::DirectCaller& caller);
api::ServerToolCallerParam ToParam(const api::ServerToolCaller& caller);
api::ServerToolCaller20260120Param ToParam(const api::ServerToolCaller20260120& caller);
// The reply sources of a document, sent back as received.
api::Base64PDFSourceParam ToParam(const api::Base64PDFSource& source);
api::PlainTextSourceParam ToParam(const api::PlainTextSource& source);

// The optional request value of a reply member: its value when valid, an explicit null when
// the service sent null, else unset.
template <class T>
json::Opt<T> ToOpt(const json::Member<T>& member) {
  if (member.field.Valid()) return json::Opt<T>(member.value);
  if (member.field.Raw() == "null") return json::Opt<T>::Null();
  return json::Opt<T>();
}

}  // namespace sdk::messages

#endif  // KIV_SDK_MESSAGES_TO_PARAM_H_
