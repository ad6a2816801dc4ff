#include "kiv/http/string_body.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace kiv::http {

base::Result<size_t> StringBody::Read(char* buf, size_t len) {
  if (closed_) return base::Fail("http: read on closed response body");
  size_t n = std::min(len, bytes_.size() - offset_);
  std::memcpy(buf, bytes_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::string StringBody::Take() {
  closed_ = true;
  return std::move(bytes_);
}

namespace {

// A stated length is the sender's claim: it sizes the first allocation only up to this, and a
// longer body grows as one without a length does.
constexpr int64_t kMaxPresize = int64_t{64} << 20;
constexpr size_t kFirstSize = 16384;

}  // namespace

base::Result<std::string> ReadAll(Body& body, int64_t expected_size) {
  return ReadAll(body, expected_size, std::numeric_limits<size_t>::max());
}

base::Result<std::string> ReadAll(Body& body, int64_t expected_size, size_t max_size) {
  auto too_large = [] {
    return base::Fail(
        base::Error("the body is larger than allowed", std::make_shared<BodyTooLarge>()));
  };
  std::string out;
  out.reserve(expected_size > 0 ? static_cast<size_t>(std::min(expected_size, kMaxPresize))
                                : kFirstSize);
  for (;;) {
    const size_t used = out.size();
    if (used == out.capacity()) {
      // Full, which is how a body of the stated length ends: its end is looked for before the
      // string grows (geometrically, as append does).
      char buf[4096];
      KIV_ASSIGN_OR_RETURN(auto n, body.Read(buf, sizeof buf));
      if (n == 0) return out;
      if (n > max_size - out.size()) return too_large();
      out.append(buf, n);
      continue;
    }
    // Read straight into the spare capacity: no copy through a buffer of our own.
    base::Result<size_t> n = size_t{0};
    out.resize_and_overwrite(out.capacity(), [&](char* data, size_t room) {
      n = body.Read(data + used, room - used);
      return used + (n ? *n : 0);
    });
    if (!n) return base::Fail(n.error());
    if (*n == 0) return out;
    if (out.size() > max_size) return too_large();
  }
}

base::Result<std::string> ReadAll(Body& body) { return ReadAll(body, -1); }

base::Status HoldBodyInMemory(Request& request) {
  if (request.body_source == nullptr) return {};
  KIV_ASSIGN_OR_RETURN(auto reader, request.body_source->Open());
  KIV_ASSIGN_OR_RETURN(auto bytes, ReadAll(*reader));
  request.body = std::move(bytes);
  request.body_source = nullptr;
  return {};
}

}  // namespace kiv::http
