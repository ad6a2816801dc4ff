// The keys of one object while it is packed, so that a key given twice is found before its
// member is put.
#ifndef KIV_JSON_PACKED_KEYS_H_
#define KIV_JSON_PACKED_KEYS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kiv::json {

class PackedKeys {
 public:
  // Whether `key` is among those added; `bytes` holds each of them where Add was told.
  bool Contains(const std::string& bytes, std::string_view key) const;
  // Adds `key`, which starts at `at` of `bytes` as packed_layout::PutKey wrote it.
  void Add(const std::string& bytes, uint32_t at, std::string_view key);

 private:
  std::vector<uint32_t> few_;            // where each key starts, while few
  std::unordered_set<std::string> set_;  // the keys, once many
};

}  // namespace kiv::json

#endif  // KIV_JSON_PACKED_KEYS_H_
