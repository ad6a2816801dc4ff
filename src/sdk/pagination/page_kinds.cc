/*
 * Decodes the paging members of a list reply and derives from them the query parameter that asks
 * for the next page. Each Decode looks up its keys through Member and hands the result to a typed
 * decoder; these all end in Fill, which settles a member's field status and value together.
 * NextQuery then works from the decoded members, and IdPaging also looks at the query that fetched
 * the page to learn the direction.
 */
#include "kiv/sdk/pagination/page_kinds.h"

#include <kiv/json/convert.h>

namespace kiv::sdk::pagination {
namespace {

// Existence is tested before null so that a missing key and an explicit null stay distinguishable.
// The valid status is provisional: Fill replaces it when the conversion turns out too loose.
json::Field Presence(json::View v) {
  if (!v.exists()) return json::Field();
  if (v.IsNull()) return json::Field(json::FieldStatus::kNull, v.RawJSON());
  return json::Field(json::FieldStatus::kValid, v.RawJSON());
}

json::Field Invalid(json::View v) { return json::Field(json::FieldStatus::kInvalid, v.RawJSON()); }

// A root that is not an object, such as an array, gives a default view instead of a lookup.
json::View Member(json::View root, std::string_view key) {
  return root.IsObject() ? root.Get(key) : json::View();
}

// Sets `m`'s field from `v`, and its value when `v` converts no worse than `loosest`.
template <class T>
void Fill(json::View v, json::Converted<T> (*convert)(json::View), json::Fit loosest,
          json::Member<T>& m) {
  m.field = Presence(v);
  if (!m.field.Valid()) return;
  json::Converted<T> c = convert(v);
  // The comparison relies on json::Fit being ordered from the closest conversion to the worst. A
  // refused value leaves its raw text in the field and m.value untouched.
  if (c.fit > loosest) {
    m.field = Invalid(v);
    return;
  }
  m.value = std::move(c.value);
}

// The cursor rule the three cursor kinds share.
std::optional<PageQuery> CursorQuery(const json::Member<std::string>& next_page) {
  // The test is on the value, not the field status, so an explicit "" ends the list just as a
  // missing cursor does in a new page.
  if (next_page.value.empty()) return std::nullopt;
  return PageQuery{"page", next_page.value};
}

}  // namespace

void DecodePagingBool(json::View v, json::Member<bool>& m) {
  Fill(v, json::ToBool, json::Fit::kExact, m);
}

void DecodePagingText(json::View v, json::Member<std::string>& m) {
  Fill(v, json::ToText, json::Fit::kCoerced, m);
}

void DecodePagingTime(json::View v, json::Member<base::Time>& m) {
  Fill(v, json::ToTime, json::Fit::kCoerced, m);
}

void IdPaging::Decode(json::View root, Members& m) {
  DecodePagingBool(Member(root, "has_more"), m.has_more);
  DecodePagingText(Member(root, "first_id"), m.first_id);
  DecodePagingText(Member(root, "last_id"), m.last_id);
}

std::optional<PageQuery> IdPaging::NextQuery(const Members& m, const http::Values& query) {
  // Only a has_more that really said false ends the list; otherwise the ids decide.
  if (m.has_more.Valid() && !m.has_more.value) return std::nullopt;
  // Only the presence of the key matters, not its value: a query with before_id=k9 and a reply
  // whose first_id is "k5" give before_id=k5.
  if (query.Has("before_id")) {
    if (m.first_id.value.empty()) return std::nullopt;
    return PageQuery{"before_id", m.first_id.value};
  }
  if (m.last_id.value.empty()) return std::nullopt;
  return PageQuery{"after_id", m.last_id.value};
}

void CursorPaging::Decode(json::View root, Members& m) {
  DecodePagingText(Member(root, "next_page"), m.next_page);
}

std::optional<PageQuery> CursorPaging::NextQuery(const Members& m, const http::Values&) {
  return CursorQuery(m.next_page);
}

void BidirectionalPaging::Decode(json::View root, Members& m) {
  DecodePagingText(Member(root, "next_page"), m.next_page);
  DecodePagingText(Member(root, "prev_page"), m.prev_page);
}

std::optional<PageQuery> BidirectionalPaging::NextQuery(const Members& m, const http::Values&) {
  return CursorQuery(m.next_page);
}

void ReportPaging::Decode(json::View root, Members& m) {
  DecodePagingText(Member(root, "next_page"), m.next_page);
  DecodePagingBool(Member(root, "has_more"), m.has_more);
  DecodePagingTime(Member(root, "data_refreshed_at"), m.data_refreshed_at);
}

std::optional<PageQuery> ReportPaging::NextQuery(const Members& m, const http::Values&) {
  // With next_page "p2", a has_more of false ends the report, while a missing or null has_more
  // still gives page=p2.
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
