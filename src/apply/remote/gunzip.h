// A gzip stream inflated as it is pulled, with a bound on what comes out, so that a small
// download cannot expand without limit.
#ifndef KIV_APPLY_REMOTE_GUNZIP_H_
#define KIV_APPLY_REMOTE_GUNZIP_H_

#include <cstdint>
#include <memory>
#include <string>

#include <kiv/base/error.h>

#include "apply/remote/tarball.h"

namespace kiv::apply::remote {

class GunzipReader {
 public:
  // `source` gives the compressed bytes. More than `max_output` inflated bytes fail the read
  // with `over_limit`.
  GunzipReader(StreamReader source, int64_t max_output, base::Error over_limit);
  ~GunzipReader();
  GunzipReader(const GunzipReader&) = delete;
  GunzipReader& operator=(const GunzipReader&) = delete;

  // Checks the gzip header's magic ("gzip: invalid header" when it is not there, "EOF" for an
  // empty stream).
  base::Status Start();
  // Inflated bytes; 0 at the end of the last gzip member. A stream that stops early fails with
  // "unexpected EOF".
  base::Result<size_t> Read(char* buf, size_t len);
  int64_t output_bytes() const { return produced_; }

 private:
  base::Status Fill();

  struct Inflater;
  StreamReader source_;
  int64_t max_output_;
  base::Error over_limit_;
  std::unique_ptr<Inflater> z_;
  std::string in_;
  bool source_done_ = false;
  bool done_ = false;
  int64_t produced_ = 0;
};

}  // namespace kiv::apply::remote

#endif  // KIV_APPLY_REMOTE_GUNZIP_H_
