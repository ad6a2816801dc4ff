// What a messages create span records beyond the tables: request attributes read from the
// body actually sent, token sums, and the recorder that follows a streamed reply.
#ifndef KIV_TELEMETRY_MESSAGES_SPAN_H_
#define KIV_TELEMETRY_MESSAGES_SPAN_H_

#include <memory>
#include <string_view>

#include "json/document.h"
#include "telemetry/api_call.h"

namespace telemetry {

// The request attributes of a messages create, count-tokens or batch create body as sent;
// a value the body does not hold is left out, never guessed.
Attributes MessagesRequestAttributes(std::string_view span_name, std::string_view body);

// gen_ai.usage.input_tokens (cache reads and writes included) and, with `compaction`, the
// compaction sums of usage.iterations.
Attributes TokenSumAttributes(json::View reply, bool compaction);

// Records a buffered messages reply: token sums with compaction.
void SetMessagesCreateResponseAttributes(APICall& call, std::string_view reply);

// Follows a streamed messages reply: the time to the first content chunk, the reply's table
// attributes and token sums as message_start and message_delta arrive, ends at message_stop.
StreamObserver MessagesStreamObserver(std::shared_ptr<APICall> call);

}  // namespace telemetry

#endif  // KIV_TELEMETRY_MESSAGES_SPAN_H_
