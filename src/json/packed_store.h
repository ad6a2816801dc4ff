// The bytes that a document's packed lists and objects share (packed_layout.h gives their form),
// and their readings: each item or member in turn, a count, and the tree that a reader which
// needs one gets (see Value::packed).
#ifndef KIV_JSON_PACKED_STORE_H_
#define KIV_JSON_PACKED_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <kiv/base/error.h>
#include <kiv/json/value.h>

namespace kiv::json {

// The bytes of a document's packed values, which every value packed from it shares. Immutable
// once the document is read.
class PackedStore {
 public:
  PackedStore();
  ~PackedStore();

  std::string bytes;

  // The tree of the collection at `at`, made once and kept for the store's life, so that the
  // references that const readers take stay valid. Safe to call from several threads.
  const Value& Thawed(uint32_t at) const;

 private:
  mutable std::mutex mu_;
  mutable std::unordered_map<uint32_t, std::unique_ptr<Value>> thawed_;
};

// The packed collection's own level as a new list or object: its scalars as values, its
// collections as packed values that share the store, so that a change of one member costs that
// level alone.
Value ThawLevel(const Value::Packed& p);

// The packed list's or object's count, counted.
uint32_t PackedCount(const Value::Packed& p);
bool PackedEmpty(const Value::Packed& p);

namespace packed_internal {

// The value at `at` of `store`: a scalar as itself, a collection as a value sharing the store.
Value ValueAt(const std::shared_ptr<const PackedStore>& store, size_t at);

// Each item (or member, with its key) of a packed collection, decoded one at a time: a
// collection among them as a value that shares the store.
base::Status ForEachItem(const Value::Packed& p,
                         const std::function<base::Status(const Value& item)>& visit);
base::Status ForEachMember(
    const Value::Packed& p,
    const std::function<base::Status(std::string_view key, const Value& member)>& visit);

}  // namespace packed_internal

}  // namespace kiv::json

#endif  // KIV_JSON_PACKED_STORE_H_
