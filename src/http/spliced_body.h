// A request body of bytes in memory with regular files spliced in at chosen places: a multipart
// upload whose file parts are read from disk while the request is sent, so that a large file
// costs no memory and a retry reads it again from the start.
#ifndef KIV_HTTP_SPLICED_BODY_H_
#define KIV_HTTP_SPLICED_BODY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kiv/http/transport.h>

namespace kiv::http {

struct SplicedFile {
  size_t offset = 0;              // where in the bytes the file's contents go
  std::shared_ptr<const int> fd;  // an open regular file, read with pread from its start
  int64_t size = 0;               // the bytes sent: its size when it was opened
  std::string path;               // for errors
};

// `files` in ascending order of offset, each offset at most bytes.size(). Every reader gives
// the bytes with each file's first `size` bytes at its offset; a file that has become shorter
// fails the read.
std::shared_ptr<const BodySource> NewSplicedBody(std::string bytes, std::vector<SplicedFile> files);

}  // namespace kiv::http

#endif  // KIV_HTTP_SPLICED_BODY_H_
