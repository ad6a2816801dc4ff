#include "kiv/json/packed_keys.h"

#include <utility>

#include <kiv/base/keyed_hash.h>
#include <kiv/json/packed_layout.h>

namespace kiv::json {
namespace {

// A few keys are compared one by one, then through the table.
constexpr size_t kFewKeys = 8;

std::string_view KeyAt(const std::string& bytes, uint32_t at) {
  return packed_layout::Reader{bytes, at}.Text();
}

// Keyed per process, so that no input can choose keys that meet in one slot.
size_t Hash(std::string_view key) { return base::KeyedHash(key); }

// 1 to 255 from the hash's top byte: never the empty slot's 0.
uint8_t TagOf(size_t hash) {
  auto tag = static_cast<uint8_t>(hash >> (8 * (sizeof hash - 1)));
  return tag == 0 ? 1 : tag;
}

}  // namespace

std::optional<PackedKeys::Spot> PackedKeys::Find(const std::string& bytes,
                                                 std::string_view key) const {
  if (slot_at_.empty()) {
    for (uint32_t at : few_) {
      if (KeyAt(bytes, at) == key) return std::nullopt;
    }
    return Spot{};
  }
  const size_t hash = Hash(key);
  const size_t mask = slot_at_.size() - 1;
  const uint8_t tag = TagOf(hash);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    ++probes_;
    if (slot_tag_[i] == 0) return Spot{slot_at_.size(), i, hash};
    if (slot_tag_[i] == tag && KeyAt(bytes, slot_at_[i]) == key) return std::nullopt;
  }
}

size_t PackedKeys::FirstEmpty(size_t hash) {
  const size_t mask = slot_at_.size() - 1;
  size_t i = hash & mask;
  for (++probes_; slot_tag_[i] != 0; ++probes_) i = (i + 1) & mask;
  return i;
}

// Twice the slots, the keys placed again; the first time, the few keys move into the table.
void PackedKeys::Grow(const std::string& bytes) {
  std::vector<uint32_t> keys;
  if (slot_at_.empty()) {
    keys = std::move(few_);
    few_ = {};
  } else {
    keys.reserve(count_);
    for (size_t i = 0; i < slot_at_.size(); ++i) {
      if (slot_tag_[i] != 0) keys.push_back(slot_at_[i]);
    }
  }
  size_t size = slot_at_.empty() ? 4 * kFewKeys : 2 * slot_at_.size();
  slot_at_.assign(size, 0);
  slot_tag_.assign(size, 0);
  // The keys come in the order of the old slots, scattered over the bytes: each is asked for some
  // keys ahead, so that the reads overlap rather than wait one by one.
  constexpr size_t kAhead = 16;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k + kAhead < keys.size()) __builtin_prefetch(bytes.data() + keys[k + kAhead]);
    size_t hash = Hash(KeyAt(bytes, keys[k]));
    size_t i = FirstEmpty(hash);  // every key differs
    slot_at_[i] = keys[k];
    slot_tag_[i] = TagOf(hash);
  }
}

void PackedKeys::Add(const std::string& bytes, uint32_t at, Spot spot) {
  if (slot_at_.empty() && few_.size() < kFewKeys) {
    few_.push_back(at);
    ++count_;
    return;
  }
  // At most three quarters full, so that a search meets an empty slot soon.
  if (slot_at_.empty() || 4 * (count_ + 1) > 3 * slot_at_.size()) Grow(bytes);
  if (spot.slots != slot_at_.size()) {  // found before the table grew
    size_t hash = spot.slots == 0 ? Hash(KeyAt(bytes, at)) : spot.hash;
    spot = {slot_at_.size(), FirstEmpty(hash), hash};
  }
  slot_at_[spot.slot] = at;
  slot_tag_[spot.slot] = TagOf(spot.hash);
  ++count_;
}

}  // namespace kiv::json
