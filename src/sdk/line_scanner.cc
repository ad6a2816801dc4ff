#include "kiv/sdk/line_scanner.h"

#include <algorithm>
#include <cstring>

namespace kiv::sdk {
namespace {

constexpr size_t kReadSize = 64 * 1024;

std::string_view DropCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

bool LineScanner::Scan(std::string_view* line) {
  if (err_) return false;
  for (;;) {
    const char* base = buf_.data() + start_;
    size_t have = buf_.size() - start_;
    if (const void* nl = std::memchr(base + searched_, '\n', have - searched_)) {
      size_t len = static_cast<const char*>(nl) - base;
      *line = DropCR(std::string_view(base, len));
      start_ += len + 1;
      searched_ = 0;
      return true;
    }
    searched_ = have;
    if (eof_) {
      if (have == 0 || body_ == nullptr) return false;
      *line = DropCR(std::string_view(base, have));
      start_ = buf_.size();
      searched_ = 0;
      return true;
    }
    if (have >= max_line_) {
      err_ = base::Error("bufio.Scanner: token too long");
      return false;
    }
    // Keep the unconsumed tail at the front so the buffer only grows for long lines.
    if (start_ > 0) {
      buf_.erase(0, start_);
      start_ = 0;
    }
    // Read straight into the buffer's spare room: a resize would first clear the whole 64 KiB
    // on every read, however few bytes the read brings.
    size_t want = std::min(kReadSize, max_line_ - have);
    size_t old = buf_.size();
    base::Result<size_t> n = size_t{0};
    buf_.resize_and_overwrite(old + want, [&](char* data, size_t) {
      if (body_ != nullptr) n = body_->Read(data + old, want);
      return n ? old + std::min(*n, want) : old;
    });
    if (!n) {
      err_ = n.error();
      return false;
    }
    if (*n == 0) eof_ = true;
  }
}

}  // namespace kiv::sdk
