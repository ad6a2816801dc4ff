#include "kiv/json/packed_builder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include <kiv/json/packed_layout.h>

namespace kiv::json {

PackedBuilder::PackedBuilder(size_t max_bytes)
    : max_bytes_(std::min(max_bytes, packed_layout::kMaxBytes)) {}

void PackedBuilder::Reset(size_t expected_bytes) {
  store_ = std::make_shared<PackedStore>();
  store_->bytes.reserve(std::min(expected_bytes, max_bytes_));
  open_.clear();
}

Value PackedBuilder::OpenList() { return OpenCollection(false); }
Value PackedBuilder::OpenObject() { return OpenCollection(true); }

Value PackedBuilder::OpenCollection(bool object) {
  if (store_ == nullptr) Reset();
  std::string& out = store_->bytes;
  auto at = static_cast<uint32_t>(out.size());
  packed_layout::PutHeader(out, object);
  CheckSize(at);
  open_.push_back({at, {}});
  return Value(Value::Packed{store_, at, object});
}

bool PackedBuilder::HoldsOpen(const Value& v) const {
  const Value::Packed* p = v.packed();
  if (p == nullptr || p->store != store_ || open_.empty()) return false;
  // A reader puts into the innermost open collection, or into the one below it when the item
  // is the innermost itself: those are looked at first. Collections nest, so the open ones
  // stand in the order of their offsets, and any other is found by halving.
  size_t n = open_.size();
  if (open_[n - 1].at == p->at || (n > 1 && open_[n - 2].at == p->at)) return true;
  auto it = std::lower_bound(open_.begin(), open_.end(), p->at,
                             [](const Open& o, uint32_t at) { return o.at < at; });
  return it != open_.end() && it->at == p->at;
}

bool PackedBuilder::IsInnermost(const Value& v) const {
  const Value::Packed* p = v.packed();
  return p != nullptr && p->store == store_ && !open_.empty() && open_.back().at == p->at;
}

void PackedBuilder::CloseInnermost() {
  packed_layout::SetLength(store_->bytes, open_.back().at);
  open_.pop_back();
}

Value PackedBuilder::Close(Value v) {
  if (IsInnermost(v)) CloseInnermost();
  return v;
}

// Lengths and offsets are 4 bytes: a store that they cannot reach is refused as one that memory
// cannot hold, without what the refused write added.
void PackedBuilder::CheckSize(size_t start) {
  std::string& out = store_->bytes;
  if (out.size() <= max_bytes_) return;
  out.resize(start);
  throw std::bad_alloc();
}

// Writes `item` at the end of the store.
void PackedBuilder::Put(const Value& item) {
  std::string& out = store_->bytes;
  const size_t start = out.size();
  if (const Value::Packed* p = item.packed()) {
    // An alias's copy of an earlier collection.
    const std::string& from = p->store->bytes;
    size_t n = packed_layout::EncodedSize(from, p->at);
    if (n > max_bytes_ - start) throw std::bad_alloc();
    out.resize(start + n);
    std::memcpy(out.data() + start, from.data() + p->at, n);
    return;
  }
  if (!item.IsList() && !item.IsObject()) {
    packed_layout::PutScalar(out, item);
    CheckSize(start);
    return;
  }
  // A collection held as a tree (not one a reader builds here): packed as it stands, or not at
  // all.
  const size_t open = open_.size();
  try {
    bool object = item.IsObject();
    Value collection = OpenCollection(object);
    if (object) {
      for (const auto& [key, member] : item.AsObject()) Insert(collection, key, member);
    } else {
      for (const Value& element : item.AsList()) Append(collection, element);
    }
    CloseInnermost();
  } catch (...) {
    out.resize(start);
    while (open_.size() > open) open_.pop_back();
    throw;
  }
}

// The innermost open collection is a finished item of its parent: it is in place already.
void PackedBuilder::Append(Value& /*list*/, Value item) {
  if (IsInnermost(item)) {
    CloseInnermost();
  } else {
    Put(item);
  }
}

bool PackedBuilder::Insert(Value& /*object*/, const std::string& key, Value value) {
  std::string& out = store_->bytes;
  size_t start = out.size();
  std::optional<PackedKeys::Spot> spot;
  if (IsInnermost(value)) {
    // In place already, inside the object below it: refused, its bytes go again.
    start = open_.back().at;
    spot = open_[open_.size() - 2].keys.Find(out, key);
    if (!spot) {
      out.resize(start);
      open_.pop_back();
      return false;
    }
    CloseInnermost();
  } else {
    spot = open_.back().keys.Find(out, key);
    if (!spot) return false;
    Put(value);  // which may open (and close) collections of its own
  }
  auto at = static_cast<uint32_t>(out.size());
  packed_layout::PutKey(out, key);
  CheckSize(start);
  open_.back().keys.Add(out, at, *spot);
  return true;
}

}  // namespace kiv::json
