#include "kiv/json/packed_builder.h"

#include <cstring>
#include <new>
#include <utility>

#include <kiv/json/packed_layout.h>

namespace kiv::json {

void PackedBuilder::Reset() {
  store_ = std::make_shared<PackedStore>();
  open_.clear();
}

Value PackedBuilder::OpenList() { return OpenCollection(false); }
Value PackedBuilder::OpenObject() { return OpenCollection(true); }

Value PackedBuilder::OpenCollection(bool object) {
  if (store_ == nullptr) Reset();
  std::string& out = store_->bytes;
  // Offsets are 4 bytes; texts this large are refused for their size long before.
  if (out.size() > (uint32_t{1} << 31)) throw std::bad_alloc();
  auto at = static_cast<uint32_t>(out.size());
  packed_layout::PutHeader(out, object);
  open_.push_back({at, {}});
  return Value(Value::Packed{store_, at, object});
}

bool PackedBuilder::HoldsOpen(const Value& v) const {
  const Value::Packed* p = v.packed();
  if (p == nullptr || p->store != store_) return false;
  for (const Open& o : open_) {
    if (o.at == p->at) return true;
  }
  return false;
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

// Writes `item` at the end of the store.
void PackedBuilder::Put(const Value& item) {
  std::string& out = store_->bytes;
  if (const Value::Packed* p = item.packed()) {
    // An alias's copy of an earlier collection.
    const std::string& from = p->store->bytes;
    size_t n = packed_layout::EncodedSize(from, p->at);
    size_t end = out.size();
    out.resize(end + n);
    std::memcpy(out.data() + end, from.data() + p->at, n);
    return;
  }
  if (!item.IsList() && !item.IsObject()) {
    packed_layout::PutScalar(out, item);
    return;
  }
  // A collection held as a tree (not one a reader builds here): packed as it stands.
  bool object = item.IsObject();
  Value open = OpenCollection(object);
  if (object) {
    for (const auto& [key, member] : item.AsObject()) Insert(open, key, member);
  } else {
    for (const Value& element : item.AsList()) Append(open, element);
  }
  CloseInnermost();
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
  bool in_place = IsInnermost(value);
  if (in_place) CloseInnermost();
  std::string& out = store_->bytes;
  if (open_.back().keys.Contains(out, key)) return false;
  if (!in_place) Put(value);  // which may open (and close) collections of its own
  auto at = static_cast<uint32_t>(out.size());
  packed_layout::PutKey(out, key);
  open_.back().keys.Add(out, at, key);
  return true;
}

}  // namespace kiv::json
