#include "http/string_body.h"

#include <algorithm>
#include <cstring>

namespace http {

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

base::Result<std::string> ReadAll(Body& body) {
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = body.Read(buf, sizeof buf);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

base::Status HoldBodyInMemory(Request& request) {
  if (request.body_source == nullptr) return {};
  auto reader = request.body_source->Open();
  if (!reader) return base::Fail(reader.error());
  auto bytes = ReadAll(**reader);
  if (!bytes) return base::Fail(bytes.error());
  request.body = std::move(*bytes);
  request.body_source = nullptr;
  return {};
}

}  // namespace http
