/*
 * Unpacks the gzip-compressed page that is linked into the program.
 */
#include "viewer/web/page.h"

#include <zlib.h>

#include <cstdint>

// Written by the build from page/viewer.html (embed_page.py).
extern const unsigned char kViewerPageGzip[];
extern const size_t kViewerPageGzipSize;

namespace kiv::viewer::web {

base::Result<std::string> LoadViewerPage() {
  z_stream z{};
  // 15 is zlib's largest window, and adding 16 makes it expect a gzip header and trailer.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return base::Fail("viewer page: cannot start inflating");
  z.next_in = const_cast<Bytef*>(kViewerPageGzip);
  z.avail_in = static_cast<uInt>(kViewerPageGzipSize);
  std::string out;
  char buf[64 * 1024];
  int rc = Z_OK;
  // Each round drains up to one buffer; cut-short data ends the loop with a code other than
  // Z_STREAM_END.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return base::Fail("viewer page: the built-in page is damaged");
  return out;
}

}  // namespace kiv::viewer::web
