// The keys of one object while it is packed, so that a key given twice is found before its
// member is put. The keys are read where they stand in the store's bytes: a few are compared one
// by one, more through a table of their offsets (5 bytes a slot), so that a wide object's check
// costs a small part of its text rather than a copy of every key. The table's slots come from a
// hash keyed once per process, so that no input can aim its keys at one slot.
#ifndef KIV_JSON_PACKED_KEYS_H_
#define KIV_JSON_PACKED_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::json {

class PackedKeys {
 public:
  // Where a key not yet added goes, as Find saw it: Add need not hash it or search again.
  struct Spot {
    size_t slots = 0;  // the table's size then: 0 while the keys were few
    size_t slot = 0;
    size_t hash = 0;
  };

  // Where `key` would go, or nullopt when it is among those added; `bytes` holds each of them
  // where Add was told.
  std::optional<Spot> Find(const std::string& bytes, std::string_view key) const;
  // Adds the key Find gave `spot` for, no other key added since; it starts at `at` of `bytes` as
  // packed_layout::PutKey wrote it.
  void Add(const std::string& bytes, uint32_t at, Spot spot);

  // The slots looked at so far by searches and by placing keys again as the table grew: a few
  // for each key, however the keys were chosen.
  size_t probes() const { return probes_; }

 private:
  // The first empty slot from where `hash` points.
  size_t FirstEmpty(size_t hash);
  void Grow(const std::string& bytes);

  std::vector<uint32_t> few_;  // where each key starts, while few
  // Open addressing over a power of two slots: each the offset of a key, and a byte of its hash
  // (0 for an empty slot) that spares most reads of the bytes.
  std::vector<uint32_t> slot_at_;
  std::vector<uint8_t> slot_tag_;
  size_t count_ = 0;
  mutable size_t probes_ = 0;
};

}  // namespace kiv::json

#endif  // KIV_JSON_PACKED_KEYS_H_
