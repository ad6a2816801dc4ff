// A reply body held in memory: what a buffered reply, a replayed dump or a test reads from.
#ifndef KIV_HTTP_STRING_BODY_H_
#define KIV_HTTP_STRING_BODY_H_

#include <cstdint>
#include <string>

#include <kiv/http/transport.h>

namespace kiv::http {

class StringBody : public Body {
 public:
  explicit StringBody(std::string bytes) : bytes_(std::move(bytes)) {}

  // Fails with "http: read on closed response body" after Close, as a network body does.
  base::Result<size_t> Read(char* buf, size_t len) override;
  void Close() override { closed_ = true; }

  const std::string& bytes() const { return bytes_; }
  // True while nothing has been read and the body is open: the bytes may then be taken whole.
  bool untouched() const { return offset_ == 0 && !closed_; }
  // Hands over the bytes without a copy and closes the body.
  std::string Take();

 private:
  std::string bytes_;
  size_t offset_ = 0;
  bool closed_ = false;
};

// As ReadAll(Body&), sized up front by the reply's stated length `expected_size` (-1 when it
// states none), up to a cap: the length is only the sender's claim.
base::Result<std::string> ReadAll(Body& body, int64_t expected_size);

// Payload of ReadAll's refusal of a body longer than its `max_size`.
struct BodyTooLarge : base::ErrorPayload {};

// As above, failing with BodyTooLarge once more than `max_size` bytes have come.
base::Result<std::string> ReadAll(Body& body, int64_t expected_size, size_t max_size);

}  // namespace kiv::http

#endif  // KIV_HTTP_STRING_BODY_H_
