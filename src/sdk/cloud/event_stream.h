// The AWS event-stream framing (application/vnd.amazon.eventstream): each message is a prelude
// (total length, headers length, CRC-32 of those eight bytes), typed headers, a payload and a
// CRC-32 of everything before it.
#ifndef KIV_SDK_CLOUD_EVENT_STREAM_H_
#define KIV_SDK_CLOUD_EVENT_STREAM_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/http/transport.h>

namespace kiv::sdk::cloud {

struct EventStreamMessage {
  // Header values of the string kinds as they are; other kinds as their decimal text (booleans
  // as "true"/"false", bytes and UUIDs raw).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payload;

  // The value of header `name`, or none.
  std::optional<std::string> Header(std::string_view name) const;
};

// Reads one message after another from a body. Next fails at the end of the body with the
// payload EndOfStream, and on any framing or checksum fault with a message naming it.
class EventStreamDecoder {
 public:
  explicit EventStreamDecoder(http::Body* body) : body_(body) {}
  base::Result<EventStreamMessage> Next();

 private:
  base::Status ReadExactly(char* out, size_t n, bool at_message_start);
  http::Body* body_;
};

struct EndOfStream : base::ErrorPayload {};

// Encodes one message (for tests and the local mock's scripts).
std::string EncodeEventStreamMessage(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view payload);

// Parses one whole message from bytes.
base::Result<EventStreamMessage> DecodeEventStreamMessage(std::string_view bytes);

}  // namespace kiv::sdk::cloud

#endif  // KIV_SDK_CLOUD_EVENT_STREAM_H_
