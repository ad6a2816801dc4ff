// Reader traits for yaml::ReadDocument that pack every collection of a document below its root
// (packed_builder.h), rather than build a tree of values many times the text's size.
#ifndef KIV_JSON_PACKED_TRAITS_H_
#define KIV_JSON_PACKED_TRAITS_H_

#include <cstddef>
#include <string>
#include <utility>

#include <kiv/base/error.h>
#include <kiv/json/packed_builder.h>
#include <kiv/json/value.h>

namespace kiv::json {

// `Inner` reads the scalars, checks the nodes and builds the root. `expected_bytes` is the room
// the store starts with: the store of a large document that outgrows its room is copied as it
// grows, and a copy costs both sizes at once.
template <class Inner>
class PackingTraits {
 public:
  using Value = json::Value;

  explicit PackingTraits(Inner& inner, size_t expected_bytes = 0)
      : inner_(inner), expected_bytes_(expected_bytes) {}

  void Begin() { builder_.Reset(expected_bytes_); }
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
  size_t expected_bytes_;
  PackedBuilder builder_;
};

}  // namespace kiv::json

#endif  // KIV_JSON_PACKED_TRAITS_H_
