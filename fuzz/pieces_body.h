// A reply body that hands out its bytes in pieces cut at given offsets, the way a network body
// may split a reply anywhere.
#ifndef KIV_FUZZ_PIECES_BODY_H_
#define KIV_FUZZ_PIECES_BODY_H_

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/http/transport.h>

namespace kiv::fuzz {

class PiecesBody : public http::Body {
 public:
  // `cuts`: ascending offsets inside `bytes` where a read stops. A piece of size 0 never
  // occurs, since a read of 0 bytes means the end.
  PiecesBody(std::string_view bytes, std::vector<size_t> cuts)
      : bytes_(bytes), cuts_(std::move(cuts)) {}

  base::Result<size_t> Read(char* buf, size_t len) override {
    if (closed_) return base::Fail("http: read on closed response body");
    while (next_cut_ < cuts_.size() && cuts_[next_cut_] <= offset_) ++next_cut_;
    size_t end = next_cut_ < cuts_.size() ? cuts_[next_cut_] : bytes_.size();
    size_t n = std::min(len, end - offset_);
    std::memcpy(buf, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  void Close() override { closed_ = true; }

 private:
  std::string_view bytes_;
  std::vector<size_t> cuts_;
  size_t next_cut_ = 0;
  size_t offset_ = 0;
  bool closed_ = false;
};

// The ways to cut `size` bytes that the split-independence checks try: every single split
// point of a short input, a sample of them for a longer one (those near 64 KiB included, where
// the line reader's own reads end), and one byte at a time unless the input is long. A bounded
// number of plans keeps each run fast enough for the fuzzer to explore.
inline std::vector<std::vector<size_t>> CutPlans(size_t size) {
  constexpr size_t kEverySplit = 64, kSample = 32, kOneByOne = 512;
  std::vector<std::vector<size_t>> plans;
  const size_t step = size <= kEverySplit ? 1 : size / kSample + 1;
  for (size_t k = 1; k < size; k += step) plans.push_back({k});
  for (size_t k = 65530; k < 65542 && k < size; ++k) plans.push_back({k});
  if (size <= kOneByOne) {
    std::vector<size_t> every;
    for (size_t k = 1; k < size; ++k) every.push_back(k);
    plans.push_back(std::move(every));
  }
  return plans;
}

}  // namespace kiv::fuzz

#endif  // KIV_FUZZ_PIECES_BODY_H_
