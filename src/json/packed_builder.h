// Writes a document's collections below its root into one store (packed_store.h) as a reader's
// events build them.
#ifndef KIV_JSON_PACKED_BUILDER_H_
#define KIV_JSON_PACKED_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <kiv/json/packed_keys.h>
#include <kiv/json/packed_layout.h>
#include <kiv/json/packed_store.h>
#include <kiv/json/value.h>

namespace kiv::json {

// Open collections nest: Append and Insert take the innermost one, and an item that is the
// collection opened last is closed by being put into its parent. A write that would take the
// store past `max_bytes` (at most what its 4-byte lengths and offsets reach) throws
// std::bad_alloc, as memory running out would, and puts nothing.
class PackedBuilder {
 public:
  explicit PackedBuilder(size_t max_bytes = packed_layout::kMaxBytes);

  // Starts a new store, with room for `expected_bytes` so that a store that stays within them
  // grows by no copies of itself; values of an earlier store keep theirs.
  void Reset(size_t expected_bytes = 0);

  Value OpenList();
  Value OpenObject();

  // Whether `v` is a collection this builder has open.
  bool HoldsOpen(const Value& v) const;

  // Puts `item` at the end of `list`, the innermost open collection.
  void Append(Value& list, Value item);
  // Puts `value` under `key` at the end of `object`, the innermost open collection; false when
  // the key is there already (nothing is put: a collection opened for `value` is dropped).
  bool Insert(Value& object, const std::string& key, Value value);

  // `v`, closed if it is the innermost open collection: for a parent held as a tree.
  Value Close(Value v);

 private:
  struct Open {
    uint32_t at = 0;
    PackedKeys keys;  // an object's
  };

  Value OpenCollection(bool object);
  void Put(const Value& item);
  bool IsInnermost(const Value& v) const;
  void CloseInnermost();
  void CheckSize(size_t start);

  size_t max_bytes_;
  std::shared_ptr<PackedStore> store_;
  std::vector<Open> open_;
};

}  // namespace kiv::json

#endif  // KIV_JSON_PACKED_BUILDER_H_
