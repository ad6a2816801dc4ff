// Reading a stream into memory with a cap, for replies whose size the peer decides.
#ifndef KIV_BASE_READ_UP_TO_H_
#define KIV_BASE_READ_UP_TO_H_

#include <algorithm>
#include <cstddef>
#include <string>

#include "base/error.h"

namespace kiv::base {

// The first `limit` bytes of `source` at most (the rest is left unread), or all of it when
// `limit` is 0. `source` is anything with `Result<size_t> Read(char*, size_t)` that gives 0 at
// its end, such as an HTTP body; its read errors come back unchanged.
template <class Source>
Result<std::string> ReadUpTo(Source& source, size_t limit) {
  std::string out;
  char buf[16384];
  while (limit == 0 || out.size() < limit) {
    const size_t want = limit == 0 ? sizeof buf : std::min(sizeof buf, limit - out.size());
    KIV_ASSIGN_OR_RETURN(size_t n, source.Read(buf, want));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace kiv::base

#endif  // KIV_BASE_READ_UP_TO_H_
