/*
 * Inflates a gzip stream on demand: a read pulls compressed chunks into a pending buffer, inflates
 * them straight into the caller's memory and drops what zlib consumed. The header is checked once,
 * by the caller through Start or else by the first read. The end of the source counts as a clean
 * end only between gzip members.
 */
#include "apply/remote/gunzip.h"

#include <zlib.h>

#include <cstring>

#include <kiv/base/unexpected_eof.h>

namespace kiv::apply::remote {

struct GunzipReader::Inflater {
  z_stream s{};
  bool ready = false;
  // inflateEnd may run only on a stream that inflateInit2 has set up, which the flag records.
  ~Inflater() {
    if (ready) inflateEnd(&s);
  }
};

GunzipReader::GunzipReader(StreamReader source, int64_t max_output, base::Error over_limit)
    : source_(std::move(source)),
      max_output_(max_output),
      over_limit_(std::move(over_limit)),
      z_(std::make_unique<Inflater>()) {}

GunzipReader::~GunzipReader() = default;

base::Status GunzipReader::Fill() {
  if (source_done_) return {};
  char buf[65536];
  KIV_ASSIGN_OR_RETURN(auto n, source_(buf, sizeof buf));
  if (n == 0) {
    source_done_ = true;
    return {};
  }
  in_.append(buf, n);
  return {};
}

base::Status GunzipReader::Start() {
  while (in_.size() < 2 && !source_done_) {
    KIV_RETURN_IF_ERROR(Fill());
  }
  if (in_.empty()) return base::Fail("EOF");
  if (in_.size() < 2) return base::Fail(base::ErrUnexpectedEof());
  if (static_cast<unsigned char>(in_[0]) != 0x1f || static_cast<unsigned char>(in_[1]) != 0x8b) {
    return base::Fail("gzip: invalid header");
  }
  // 15 is zlib's largest window, and adding 16 makes it accept a gzip wrapper only.
  if (inflateInit2(&z_->s, 15 + 16) != Z_OK) return base::Fail("gzip: cannot start inflating");
  z_->ready = true;
  return {};
}

base::Result<size_t> GunzipReader::Read(char* buf, size_t len) {
  if (len == 0) return size_t{0};
  if (!z_->ready) {
    KIV_RETURN_IF_ERROR(Start());
  }
  while (!done_) {
    if (in_.empty()) {
      KIV_RETURN_IF_ERROR(Fill());
      if (in_.empty()) return base::Fail(base::ErrUnexpectedEof());  // inside a member
    }
    z_stream& s = z_->s;
    s.next_in = reinterpret_cast<Bytef*>(in_.data());
    s.avail_in = static_cast<uInt>(in_.size());
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = static_cast<uInt>(len);
    int rc = inflate(&s, Z_NO_FLUSH);
    const size_t out = len - s.avail_out;
    // zlib leaves its unread input at the tail, so the front goes. The pointers are set again on
    // each round because this buffer moves and grows.
    in_.erase(0, in_.size() - s.avail_in);
    if (rc == Z_STREAM_END) {
      // Another member may follow, as in files made by concatenating gzip files.
      while (in_.empty() && !source_done_) {
        KIV_RETURN_IF_ERROR(Fill());
      }
      if (in_.empty()) {
        done_ = true;
      } else if (inflateReset(&s) != Z_OK) {
        return base::Fail("gzip: invalid header");
      }
    } else if (rc == Z_DATA_ERROR) {
      // Z_BUF_ERROR only means that no progress was possible yet, so the loop goes on to fetch
      // more input.
      return base::Fail(std::string("gzip: ") + (s.msg != nullptr ? s.msg : "corrupt input"));
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return base::Fail("gzip: inflate failed");
    }
    if (out > 0) {
      produced_ += static_cast<int64_t>(out);
      // Exactly the limit still passes. The chunk that crosses it is never handed out.
      if (produced_ > max_output_) return base::Fail(over_limit_);
      return out;
    }
  }
  return size_t{0};
}

}  // namespace kiv::apply::remote
