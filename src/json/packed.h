// Lists and objects of a large document held as one run of bytes instead of a tree of values.
//
// A tree costs about 200 bytes for an item like {"k":0}: the value, a map, a map node, each a
// heap block. Packed, the same item takes about as many bytes as its text. A reader that walks
// a packed value with ForEachItem/ForEachMember (value.h) reads the bytes as they are; any other
// reader sees the tree it holds, made on first use (see Value::packed).
//
// The bytes of one value, little-endian:
//   none, null, false, true   a tag
//   int                       a tag, then the number zigzag-coded in 7-bit groups
//   uint                      a tag, then the number in 7-bit groups
//   double                    a tag, then its 8 bytes
//   literal, string           a tag, then the length in 7-bit groups, then the bytes
//   list                      a tag, the content's length (4 bytes), then each item
//   object                    as a list, each member being its value followed by its key (a
//                             length and the bytes), in the order the document gave them
// A member's key follows its value because a reader of events learns the key of a collection
// only after the collection itself.
#ifndef KIV_JSON_PACKED_H_
#define KIV_JSON_PACKED_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// A new tree of the packed value's content.
Value Thaw(const Value::Packed& p);

// The packed list's or object's count, counted.
uint32_t PackedCount(const Value::Packed& p);
bool PackedEmpty(const Value::Packed& p);

// Writes a document's collections below its root into one store as the reader's events build
// them. Open collections nest: Append and Insert take the innermost one, and an item that is the
// collection opened last is closed by being put into its parent.
class PackedBuilder {
 public:
  // Starts a new store; values of an earlier one keep theirs.
  void Reset();

  Value OpenList();
  Value OpenObject();

  // Whether `v` is a collection this builder has open.
  bool HoldsOpen(const Value& v) const;

  // Puts `item` at the end of `list`, the innermost open collection.
  void Append(Value& list, Value item);
  // Puts `value` under `key` at the end of `object`, the innermost open collection; false when
  // the key is there already (nothing is put).
  bool Insert(Value& object, const std::string& key, Value value);

  // `v`, closed if it is the innermost open collection: for a parent held as a tree.
  Value Close(Value v);

 private:
  struct Open {
    uint32_t at = 0;
    std::vector<uint32_t> keys;               // where each member's key starts, while few
    std::unordered_set<std::string> key_set;  // the keys, once many
  };

  Value OpenCollection(bool object);
  void Put(const Value& item);
  bool IsInnermost(const Value& v) const;
  void CloseInnermost();

  std::shared_ptr<PackedStore> store_;
  std::vector<Open> open_;
};

// Reader traits for yaml::ReadDocument that pack every collection below the root; `Inner`
// reads the scalars, checks the nodes and builds the root.
template <class Inner>
class PackingTraits {
 public:
  using Value = json::Value;

  explicit PackingTraits(Inner& inner) : inner_(inner) {}

  void Begin() { builder_.Reset(); }
  template <class Event>
  Value Scalar(const Event& e, int depth) {
    return inner_.Scalar(e, depth);
  }
  Value Mapping(int depth) { return depth == 0 ? inner_.Mapping(depth) : builder_.OpenObject(); }
  Value Sequence(int depth) { return depth == 0 ? inner_.Sequence(depth) : builder_.OpenList(); }
  void Append(Value& sequence, Value item) {
    if (builder_.HoldsOpen(sequence)) return builder_.Append(sequence, std::move(item));
    inner_.Append(sequence, builder_.Close(std::move(item)));
  }
  bool Insert(Value& mapping, std::string& key, Value&& value) {
    if (builder_.HoldsOpen(mapping)) return builder_.Insert(mapping, key, std::move(value));
    return inner_.Insert(mapping, key, builder_.Close(std::move(value)));
  }
  template <class Node>
  base::Status Check(const Node& node, int depth) {
    return inner_.Check(node, depth);
  }

 private:
  Inner& inner_;
  PackedBuilder builder_;
};

namespace packed_internal {

// Each item (or member, with its key) of a packed collection, decoded one at a time.
base::Status ForEachItem(const Value::Packed& p,
                         const std::function<base::Status(const Value& item)>& visit);
base::Status ForEachMember(
    const Value::Packed& p,
    const std::function<base::Status(std::string_view key, const Value& member)>& visit);

}  // namespace packed_internal

}  // namespace kiv::json

#endif  // KIV_JSON_PACKED_H_
