#include "kiv/json/item_cursor.h"

#include <algorithm>
#include <string>

#include <kiv/json/packed_layout.h>
#include <kiv/json/packed_store.h>

namespace kiv::json {
namespace {

using packed_layout::ContentLength;
using packed_layout::kHeader;
using packed_layout::Reader;

// Past the value at `at`.
size_t Skip(const std::string& in, size_t at) {
  Reader r{in, at};
  r.Skip();
  return r.at;
}

// The key at `at`, and past it.
std::string_view Text(const std::string& in, size_t& at) {
  Reader r{in, at};
  std::string_view text = r.Text();
  at = r.at;
  return text;
}

Value Decode(const Value::Packed& p, size_t at) { return packed_internal::ValueAt(p.store, at); }

}  // namespace

ItemCursor::ItemCursor(const Value& collection) {
  if (const Value::Packed* p = collection.packed()) {
    packed_ = p;
    const std::string& in = p->store->bytes;
    at_ = p->at + kHeader;
    end_ = at_ + ContentLength(in, p->at);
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
  return p == nullptr ? 0 : kHeader + ContentLength(p->store->bytes, p->at);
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
