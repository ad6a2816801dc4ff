#include "json/record.h"

namespace json {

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
    extras[key] = member.IsNull() ? Field(FieldStatus::kNull, member.RawJSON())
                                  : Field(FieldStatus::kInvalid, member.RawJSON());
  }
  return extras;
}

}  // namespace json
