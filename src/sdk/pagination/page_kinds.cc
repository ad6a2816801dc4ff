#include "kiv/sdk/pagination/page_kinds.h"

#include <kiv/json/convert.h>

namespace kiv::sdk::pagination {
namespace {

json::Field Presence(json::View v) {
  if (!v.exists()) return json::Field();
  if (v.IsNull()) return json::Field(json::FieldStatus::kNull, v.RawJSON());
  return json::Field(json::FieldStatus::kValid, v.RawJSON());
}

json::Field Invalid(json::View v) { return json::Field(json::FieldStatus::kInvalid, v.RawJSON()); }

json::View Member(json::View root, std::string_view key) {
  return root.IsObject() ? root.Get(key) : json::View();
}

// The cursor rule the three cursor kinds share.
std::optional<PageQuery> CursorQuery(const json::Member<std::string>& next_page) {
  if (next_page.value.empty()) return std::nullopt;
  return PageQuery{"page", next_page.value};
}

}  // namespace

json::Member<bool> DecodePagingBool(json::View v) {
  json::Member<bool> m;
  m.field = Presence(v);
  if (!m.field.Valid()) return m;
  json::Converted<bool> c = json::ToBool(v);
  if (c.fit == json::Fit::kExact) {
    m.value = c.value;
  } else {
    m.field = Invalid(v);
  }
  return m;
}

json::Member<std::string> DecodePagingText(json::View v) {
  json::Member<std::string> m;
  m.field = Presence(v);
  if (!m.field.Valid()) return m;
  json::Converted<std::string> c = json::ToText(v);
  if (c.fit == json::Fit::kFailed) {
    m.field = Invalid(v);
  } else {
    m.value = std::move(c.value);
  }
  return m;
}

json::Member<base::Time> DecodePagingTime(json::View v) {
  json::Member<base::Time> m;
  m.field = Presence(v);
  if (!m.field.Valid()) return m;
  json::Converted<base::Time> c = json::ToTime(v);
  if (c.fit == json::Fit::kFailed) {
    m.field = Invalid(v);
  } else {
    m.value = c.value;
  }
  return m;
}

IdPaging::Members IdPaging::Decode(json::View root) {
  return {DecodePagingBool(Member(root, "has_more")), DecodePagingText(Member(root, "first_id")),
          DecodePagingText(Member(root, "last_id"))};
}

std::optional<PageQuery> IdPaging::NextQuery(const Members& m, const http::Values& query) {
  // Only a has_more that really said false ends the list; otherwise the ids decide.
  if (m.has_more.Valid() && !m.has_more.value) return std::nullopt;
  if (query.Has("before_id")) {
    if (m.first_id.value.empty()) return std::nullopt;
    return PageQuery{"before_id", m.first_id.value};
  }
  if (m.last_id.value.empty()) return std::nullopt;
  return PageQuery{"after_id", m.last_id.value};
}

CursorPaging::Members CursorPaging::Decode(json::View root) {
  return {DecodePagingText(Member(root, "next_page"))};
}

std::optional<PageQuery> CursorPaging::NextQuery(const Members& m, const http::Values&) {
  return CursorQuery(m.next_page);
}

BidirectionalPaging::Members BidirectionalPaging::Decode(json::View root) {
  return {DecodePagingText(Member(root, "next_page")), DecodePagingText(Member(root, "prev_page"))};
}

std::optional<PageQuery> BidirectionalPaging::NextQuery(const Members& m, const http::Values&) {
  return CursorQuery(m.next_page);
}

ReportPaging::Members ReportPaging::Decode(json::View root) {
  return {DecodePagingText(Member(root, "next_page")), DecodePagingBool(Member(root, "has_more")),
          DecodePagingTime(Member(root, "data_refreshed_at"))};
}

std::optional<PageQuery> ReportPaging::NextQuery(const Members& m, const http::Values&) {
  if (m.has_more.Valid() && !m.has_more.value) return std::nullopt;
  return CursorQuery(m.next_page);
}

std::string ReportPaging::DebugString(const Members& m) {
  std::string out = "NextPage:";
  out += m.next_page.field.Raw();
  out += " HasMore:";
  out += m.has_more.field.Raw();
  out += " DataRefreshedAt:";
  out += m.data_refreshed_at.field.Raw();
  return out;
}

}  // namespace kiv::sdk::pagination
