#include "kiv/json/item_cursor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <kiv/json/packed.h>

namespace kiv::json {
namespace {

// The layout of packed.h, read as it stands: the bytes come from its builder.
enum Tag : uint8_t {
  kNoneTag,
  kNullTag,
  kFalseTag,
  kTrueTag,
  kIntTag,
  kUintTag,
  kDoubleTag,
  kLiteralTag,
  kStringTag,
  kListTag,
  kObjectTag,
};

constexpr size_t kHeader = 5;  // tag, content length

uint32_t GetU32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
  return v;
}

uint64_t Varint(const std::string& in, size_t& at) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    auto b = static_cast<uint8_t>(in[at++]);
    v |= uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
}

std::string_view Text(const std::string& in, size_t& at) {
  size_t n = Varint(in, at);
  std::string_view text(in.data() + at, n);
  at += n;
  return text;
}

// Past the value at `at`.
size_t Skip(const std::string& in, size_t at) {
  switch (static_cast<uint8_t>(in[at++])) {
    case kIntTag:
    case kUintTag:
      Varint(in, at);
      return at;
    case kDoubleTag:
      return at + 8;
    case kLiteralTag:
    case kStringTag:
      Text(in, at);
      return at;
    case kListTag:
    case kObjectTag:
      return at + kHeader - 1 + GetU32(in, at);
    default:
      return at;
  }
}

// The value at `at`: a scalar as itself, a collection as a value sharing the store.
Value Decode(const Value::Packed& p, size_t at) {
  const std::string& in = p.store->bytes;
  size_t next = at + 1;
  switch (static_cast<uint8_t>(in[at])) {
    case kNullTag:
      return Value(nullptr);
    case kFalseTag:
      return Value(false);
    case kTrueTag:
      return Value(true);
    case kIntTag: {
      uint64_t z = Varint(in, next);
      return Value(Number::Int(static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1))));
    }
    case kUintTag:
      return Value(Number::Uint(Varint(in, next)));
    case kDoubleTag: {
      double d;
      std::memcpy(&d, in.data() + next, sizeof d);
      return Value(Number::Double(d));
    }
    case kLiteralTag:
      return Value(Number::Literal(std::string(Text(in, next))));
    case kStringTag:
      return Value(std::string(Text(in, next)));
    case kListTag:
    case kObjectTag:
      return Value(Value::Packed{p.store, static_cast<uint32_t>(at),
                                 static_cast<uint8_t>(in[at]) == kObjectTag});
    default:
      return Value();
  }
}

}  // namespace

ItemCursor::ItemCursor(const Value& collection) {
  if (const Value::Packed* p = collection.packed()) {
    packed_ = p;
    const std::string& in = p->store->bytes;
    at_ = p->at + kHeader;
    end_ = at_ + GetU32(in, p->at + 1);
    if (!p->object) return;
    // Members come in byte order of their keys, as ForEachMember gives them; a document often
    // gives them so already, and then no list of them is made.
    std::string_view last;
    for (size_t at = at_; at < end_;) {
      size_t value = at;
      at = Skip(in, at);
      std::string_view key = Text(in, at);
      if (!sorted_.empty() || (value != at_ && !(last < key))) {
        if (sorted_.empty()) {
          for (size_t again = at_; again < value;) {
            size_t v = again;
            again = Skip(in, again);
            sorted_.emplace_back(Text(in, again), v);
          }
        }
        sorted_.emplace_back(key, value);
      }
      last = key;
    }
    if (!sorted_.empty()) {
      std::stable_sort(sorted_.begin(), sorted_.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      use_sorted_ = true;
    }
    return;
  }
  if (collection.IsList()) {
    list_ = &collection.AsList();
  } else if (collection.IsObject()) {
    object_ = &collection.AsObject();
    member_ = object_->begin();
  }
}

const Value* ItemCursor::Next(std::string_view* key) {
  if (list_ != nullptr) return index_ < list_->size() ? &(*list_)[index_++] : nullptr;
  if (object_ != nullptr) {
    if (member_ == object_->end()) return nullptr;
    if (key != nullptr) *key = member_->first;
    return &(member_++)->second;
  }
  if (packed_ == nullptr) return nullptr;
  if (use_sorted_) {
    if (index_ >= sorted_.size()) return nullptr;
    const auto& [k, at] = sorted_[index_++];
    if (key != nullptr) *key = k;
    current_ = Decode(*packed_, at);
    return &current_;
  }
  if (at_ >= end_) return nullptr;
  const std::string& in = packed_->store->bytes;
  current_ = Decode(*packed_, at_);
  at_ = Skip(in, at_);
  if (packed_->object) {
    std::string_view k = Text(in, at_);
    if (key != nullptr) *key = k;
  }
  return &current_;
}

size_t PackedSize(const Value& v) {
  const Value::Packed* p = v.packed();
  return p == nullptr ? 0 : kHeader + GetU32(p->store->bytes, p->at + 1);
}

std::optional<Value> MemberOf(const Value& object, std::string_view key) {
  if (!object.IsObject()) return std::nullopt;
  if (object.packed() == nullptr) {
    const Value* v = object.Find(key);
    return v != nullptr ? std::optional<Value>(*v) : std::nullopt;
  }
  ItemCursor members(object);
  std::string_view name;
  while (const Value* v = members.Next(&name)) {
    if (name == key) return *v;
    if (key < name) break;
  }
  return std::nullopt;
}

}  // namespace kiv::json
