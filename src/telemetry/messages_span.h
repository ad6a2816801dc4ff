// What a messages create span records beyond the tables: request attributes read from the
// body actually sent, token sums, and the recorder that follows a streamed reply.
#ifndef KIV_TELEMETRY_MESSAGES_SPAN_H_
#define KIV_TELEMETRY_MESSAGES_SPAN_H_

#include <memory>
#include <string_view>

#include <kiv/json/document.h>
#include <kiv/telemetry/api_call.h>
#include <kiv/telemetry/content.h>

namespace kiv::telemetry {

// The request attributes of a messages create, count-tokens or batch create body as sent;
// a value the body does not hold is left out, never guessed.
Attributes MessagesRequestAttributes(std::string_view span_name, std::string_view body);

// gen_ai.usage.input_tokens (cache reads and writes included) and, with `compaction`, the
// compaction sums of usage.iterations.
Attributes TokenSumAttributes(json::View reply, bool compaction);

// The request side of one messages create, kept for its reply: the encoded request content
// and the bytes of the budget it used.
struct MessagesCreateRequest {
  InputContent content;
  int64_t content_size = 0;
};

// Records the content of the request body as sent, within the call's budget. Only when the
// call captures content.
void SetMessagesCreateRequestContent(APICall& call, MessagesCreateRequest& request,
                                     std::string_view body);

// The output content of a reply's "content" value; when request and reply together pass the
// budget, every content attribute again with the budget run over both.
Attributes OutputContentAttributes(const APICall& call, const MessagesCreateRequest& request,
                                   json::View content);

// Records a buffered messages reply: token sums with compaction, and its content when the
// call captures content.
void SetMessagesCreateResponseAttributes(APICall& call, const MessagesCreateRequest& request,
                                         std::string_view reply);

// Follows a streamed messages reply: the time to the first content chunk, the reply's table
// attributes and token sums as message_start and message_delta arrive, ends at message_stop;
// with content capture, the message as it arrived, also when the stream is cut short.
StreamObserver MessagesStreamObserver(std::shared_ptr<APICall> call,
                                      std::shared_ptr<const MessagesCreateRequest> request);

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_MESSAGES_SPAN_H_
