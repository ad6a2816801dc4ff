#include "sdk/pagination/page.h"

#include <algorithm>

namespace kiv::sdk::pagination {

PageBody DecodePageBody(json::View root, std::span<const std::string_view> kind_keys) {
  PageBody body;
  if (!root.IsObject()) return body;
  for (json::View member : root) {
    std::string key = member.key();
    if (key == "data" || std::find(kind_keys.begin(), kind_keys.end(), key) != kind_keys.end()) {
      continue;
    }
    // Nothing declared can hold these keys, so a value is never valid here.
    json::FieldStatus status =
        member.IsNull() ? json::FieldStatus::kNull : json::FieldStatus::kInvalid;
    body.extra_fields.insert_or_assign(std::move(key), json::Field(status, member.RawJSON()));
  }
  json::View data = root.Get("data");
  if (!data.exists()) return body;
  if (data.IsNull()) {
    body.data = json::Field(json::FieldStatus::kNull, data.RawJSON());
    return body;
  }
  if (!data.IsArray()) {
    body.data = json::Field(json::FieldStatus::kInvalid, data.RawJSON());
    return body;
  }
  body.data = json::Field(json::FieldStatus::kValid, data.RawJSON());
  body.array = data;
  return body;
}

}  // namespace kiv::sdk::pagination
