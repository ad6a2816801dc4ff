// Reading a stream into memory with a cap, for replies whose size the peer decides.
#ifndef KIV_BASE_READ_UP_TO_H_
#define KIV_BASE_READ_UP_TO_H_

#include <algorithm>
#include <cstddef>
#include <string>

#include <kiv/base/error.h>

namespace kiv::base {

// The first `limit` bytes of `source` at most (the rest is left unread), or all of it when
// `limit` is 0. `source` is anything with `Result<size_t> Read(char*, size_t)` that gives 0 at
// its end, such as an HTTP body or an FdSource (base/fd.h); its read errors come back
// unchanged. The text grows by doubling but never past `limit`, so reading up to the limit
// costs no more memory than the limit itself; `size_hint` (a file's size) sizes it at the
// start, within the limit. A caller that refuses a longer source asks for one byte more than
// it accepts.
template <class Source>
Result<std::string> ReadUpTo(Source& source, size_t limit, size_t size_hint = 0) {
  std::string out;
  out.reserve(limit == 0 ? size_hint : std::min(size_hint, limit));
  char buf[16384];
  while (limit == 0 || out.size() < limit) {
    const size_t want = limit == 0 ? sizeof buf : std::min(sizeof buf, limit - out.size());
    KIV_ASSIGN_OR_RETURN(size_t n, source.Read(buf, want));
    if (n == 0) break;
    if (limit != 0 && out.size() + n > out.capacity()) {
      size_t grown = std::max(out.capacity() * 2, out.size() + n);
      out.reserve(grown > limit / 2 ? limit : grown);
    }
    out.append(buf, n);
  }
  return out;
}

}  // namespace kiv::base

#endif  // KIV_BASE_READ_UP_TO_H_
