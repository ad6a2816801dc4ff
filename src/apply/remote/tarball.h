// Unpacking a commit's gzip-compressed tarball into a folder: every entry must land inside the
// folder, only regular files and folders are written (files 0600, folders 0700, whatever the
// archive says), and the compressed stream, the decompressed stream, the file bytes and the
// number of entries are all bounded, so that no archive can fill the disk or its inode table.
#ifndef KIV_APPLY_REMOTE_TARBALL_H_
#define KIV_APPLY_REMOTE_TARBALL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <kiv/base/error.h>

namespace kiv::apply::remote {

// Reads up to `len` bytes of the compressed stream into `buf`; 0 at its end.
using StreamReader = std::function<base::Result<size_t>(char* buf, size_t len)>;

struct TarballLimits {
  int64_t compressed_bytes = 64LL << 20;     // read no further: a longer download is cut, truncated
  int64_t file_bytes = 64LL << 20;           // reaching this many bytes of file content fails
  int64_t entries = 100'000;                 // entries of any type, skipped ones included
  int64_t decompressed_bytes = 512LL << 20;  // the tar stream, headers and padding included
};

// Unpacks `stream` into `dest`, an existing folder. On failure the caller removes what was made.
base::Status ExtractTarGz(const StreamReader& stream, const std::string& dest,
                          const TarballLimits& limits = {});

}  // namespace kiv::apply::remote

#endif  // KIV_APPLY_REMOTE_TARBALL_H_
