/*
 * Reads members of a record's JSON node, collects those its type description does not declare, and
 * tests whether a node reads as a given kind with an exact fit.
 */
#include "kiv/json/record.h"

namespace kiv::json {

Member<View> RecordView::GetNode(std::string_view key) const {
  View v = Lookup(key);
  Member<View> m;
  m.field = Presence(v);
  m.value = v;
  return m;
}

std::map<std::string, Field> RecordView::Undeclared(const TypeDesc& desc) const {
  std::map<std::string, Field> extras;
  if (!node_.IsObject()) return extras;
  for (View member : node_) {
    std::string key = member.key();
    if (desc.Find(key) != nullptr) continue;
    // With only id declared, {"id":1,"x":null,"y":2} gives x as kNull and y as kInvalid, each
    // holding its raw JSON. When a key repeats, the last member replaces the earlier one.
    extras[key] = member.IsNull() ? Field(FieldStatus::kNull, member.RawJSON())
                                  : Field(FieldStatus::kInvalid, member.RawJSON());
  }
  return extras;
}

bool ReadsStrictly(ValueKind kind, ValueKind element, View node) {
  switch (kind) {
    case ValueKind::kString:
      return ToText(node).fit == Fit::kExact;
    case ValueKind::kBool:
      return ToBool(node).fit == Fit::kExact;
    case ValueKind::kInt:
      return ToInt(node).fit == Fit::kExact;
    case ValueKind::kUint:
      return ToUint(node).fit == Fit::kExact;
    case ValueKind::kFloat:
      return ToFloat(node).fit == Fit::kExact;
    case ValueKind::kTime:
      return ToTime(node).fit == Fit::kExact;
    case ValueKind::kDate:
      return ToDate(node).fit == Fit::kExact;
    case ValueKind::kList:
    case ValueKind::kMap:
      if (kind == ValueKind::kList ? !node.IsArray() : !node.IsObject()) return false;
      for (View item : node) {
        // Only one element kind is passed in, so the items of a list within a list are tested as
        // kString. An empty list or map passes.
        if (!ReadsStrictly(element, ValueKind::kString, item)) return false;
      }
      return true;
    case ValueKind::kRecord:
    case ValueKind::kUnion:
    case ValueKind::kAny:
    case ValueKind::kRaw:
      // The node is not looked at for these kinds, so true says nothing about its shape.
      return true;
  }
  return true;
}

}  // namespace kiv::json
