/*
 * Reads packed collections back, one level at a time or as whole trees. ValueAt, ThawLevel and the
 * two visitors decode scalars but hand out a nested collection as a Packed handle on the same
 * store, leaving its content unread. ThawAt instead recurses to the bottom, and Thawed keeps that
 * result in the store under a lock. The walks run from just past a header to ContentEnd, so the
 * collection's length must have been set.
 */
#include "kiv/json/packed_store.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <kiv/json/packed_layout.h>

namespace kiv::json {

Value packed_internal::ValueAt(const std::shared_ptr<const PackedStore>& store, size_t at) {
  const std::string& in = store->bytes;
  if (!packed_layout::IsCollectionAt(in, at)) return packed_layout::DecodeScalar(in, at);
  return Value(Value::Packed{store, static_cast<uint32_t>(at), packed_layout::IsObjectAt(in, at)});
}

namespace {

using packed_layout::ContentEnd;
using packed_layout::IsCollectionAt;
using packed_layout::IsObjectAt;
using packed_layout::kHeader;
using packed_layout::Reader;

// The members of the object at `at` in byte order of their keys.
std::vector<Reader::Member> SortedMembers(const std::string& in, size_t at) {
  std::vector<Reader::Member> members;
  Reader r{in, at + kHeader};
  for (size_t end = ContentEnd(in, at); r.at < end;) members.push_back(r.NextMember());
  // The sort need not be stable, as the builder refuses a key given twice. It moves key views and
  // offsets; no value is decoded.
  std::sort(members.begin(), members.end(),
            [](const Reader::Member& a, const Reader::Member& b) { return a.key < b.key; });
  return members;
}

// No count is stored, so this walks the direct items; nested collections are stepped over by their
// length.
uint32_t CountAt(const std::string& in, size_t at) {
  bool object = IsObjectAt(in, at);
  uint32_t count = 0;
  Reader r{in, at + kHeader};
  for (size_t end = ContentEnd(in, at); r.at < end; ++count) {
    if (object) {
      r.NextMember();
    } else {
      r.Skip();
    }
  }
  return count;
}

// The value at `at` as a tree.
Value ThawAt(const std::string& in, size_t at) {
  if (!IsCollectionAt(in, at)) return packed_layout::DecodeScalar(in, at);
  const size_t end = ContentEnd(in, at);
  Reader r{in, at + kHeader};
  if (!IsObjectAt(in, at)) {
    List list;
    list.reserve(CountAt(in, at));
    while (r.at < end) {
      // ThawAt reads with its own cursor and leaves `r` in place, hence the Skip after it.
      list.push_back(ThawAt(in, r.at));
      r.Skip();
    }
    return Value(std::move(list));
  }
  Object object;
  while (r.at < end) {
    Reader::Member m = r.NextMember();
    object.try_emplace(std::string(m.key), ThawAt(in, m.at));
  }
  return Value(std::move(object));
}

}  // namespace

PackedStore::PackedStore() = default;
PackedStore::~PackedStore() = default;

const Value& PackedStore::Thawed(uint32_t at) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::unique_ptr<Value>& slot = thawed_[at];
  // Built with the lock held, so threads that ask at once share one tree. If building throws, the
  // slot stays null and the next call tries again. A rehash of the map does not move the Value
  // behind the pointer.
  if (slot == nullptr) slot = std::make_unique<Value>(ThawAt(bytes, at));
  return *slot;
}

Value ThawLevel(const Value::Packed& p) {
  const std::string& in = p.store->bytes;
  const size_t end = ContentEnd(in, p.at);
  Reader r{in, p.at + kHeader};
  if (!p.object) {
    List list;
    list.reserve(CountAt(in, p.at));
    for (; r.at < end; r.Skip()) list.push_back(packed_internal::ValueAt(p.store, r.at));
    return Value(std::move(list));
  }
  Object object;
  while (r.at < end) {
    Reader::Member m = r.NextMember();
    object.try_emplace(std::string(m.key), packed_internal::ValueAt(p.store, m.at));
  }
  return Value(std::move(object));
}

uint32_t PackedCount(const Value::Packed& p) { return CountAt(p.store->bytes, p.at); }

bool PackedEmpty(const Value::Packed& p) {
  // Every item takes at least its tag byte, so a zero length means no items, and no walk is
  // needed.
  return packed_layout::ContentLength(p.store->bytes, p.at) == 0;
}

namespace packed_internal {

base::Status ForEachItem(const Value::Packed& p,
                         const std::function<base::Status(const Value& item)>& visit) {
  const std::string& in = p.store->bytes;
  Reader r{in, p.at + kHeader};
  for (size_t end = ContentEnd(in, p.at); r.at < end;) {
    // The item is a temporary that lives only for this call, and a failed status ends the walk.
    KIV_RETURN_IF_ERROR(visit(packed_internal::ValueAt(p.store, r.at)));
    r.Skip();
  }
  return {};
}

base::Status ForEachMember(
    const Value::Packed& p,
    const std::function<base::Status(std::string_view key, const Value& member)>& visit) {
  const std::string& in = p.store->bytes;
  const size_t end = ContentEnd(in, p.at);
  // A document often gives its keys in byte order already (one key, or a writer that sorts):
  // then they are visited as they stand, with no list made.
  bool in_order = true;
  std::string_view last;
  Reader scan{in, p.at + kHeader};
  for (bool first = true; in_order && scan.at < end; first = false) {
    std::string_view key = scan.NextMember().key;
    // `first` lets an empty first key pass, since "" < "" is false. For keys a, c, b the scan
    // stops at b and the members are sorted instead.
    in_order = first || last < key;
    last = key;
  }
  if (in_order) {
    for (Reader r{in, p.at + kHeader}; r.at < end;) {
      Reader::Member m = r.NextMember();
      KIV_RETURN_IF_ERROR(visit(m.key, packed_internal::ValueAt(p.store, m.at)));
    }
    return {};
  }
  for (const Reader::Member& m : SortedMembers(in, p.at)) {
    KIV_RETURN_IF_ERROR(visit(m.key, packed_internal::ValueAt(p.store, m.at)));
  }
  return {};
}

}  // namespace packed_internal

}  // namespace kiv::json
