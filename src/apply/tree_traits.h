// What the document reader needs of apply's readers apart from their scalar rules: lists and
// objects built as json values, the first of a repeated key kept and the repeat refused, no
// check of a node's form. A reader adds its own Scalar.
#ifndef KIV_APPLY_TREE_TRAITS_H_
#define KIV_APPLY_TREE_TRAITS_H_

#include <string>
#include <utility>

#include <kiv/base/error.h>
#include <kiv/json/value.h>

#include "yaml/document.h"

namespace kiv::apply {

struct TreeTraits {
  using Value = json::Value;

  static Value Mapping(int /*depth*/) { return Value(json::Object{}); }
  static Value Sequence(int /*depth*/) { return Value(json::List{}); }
  static void Append(Value& sequence, Value item) { sequence.AsList().push_back(std::move(item)); }
  static bool Insert(Value& mapping, std::string& key, Value&& value) {
    return mapping.AsObject().try_emplace(std::move(key), std::move(value)).second;
  }
  static base::Status Check(const yaml::Node& /*node*/, int /*depth*/) { return {}; }
};

}  // namespace kiv::apply

#endif  // KIV_APPLY_TREE_TRAITS_H_
