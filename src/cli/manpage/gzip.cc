/*
 * Compresses the whole input in one call to zlib, with no streaming loop.
 */
#include "cli/manpage/gzip.h"

#include <zlib.h>

namespace kiv::cli::manpage {

base::Result<std::string> Gzip(std::string_view data) {
  z_stream stream{};
  // 15 window bits, plus 16 for a gzip header and trailer instead of zlib's.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return base::Fail("gzip: cannot start the compressor");
  }
  // Sized for the worst case, since the single Z_FINISH call below has to complete the stream.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Checked only after deflateEnd, so the compressor's state is released on failure too.
  if (result != Z_STREAM_END) return base::Fail("gzip: compression failed");
  return out;
}

}  // namespace kiv::cli::manpage
