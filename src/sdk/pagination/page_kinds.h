// The four kinds of list page and the rule by which each names the page after it. A kind is a
// traits type: the paging members its replies carry, how they decode, and which query parameter
// asks for the next page. BasicPage (page.h) is the one page definition over a kind and an item
// type.
#ifndef KIV_SDK_PAGINATION_PAGE_KINDS_H_
#define KIV_SDK_PAGINATION_PAGE_KINDS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/time.h>
#include <kiv/http/url.h>
#include <kiv/json/document.h>
#include <kiv/json/field.h>

namespace kiv::sdk::pagination {

// The query parameter that asks for a neighbouring page.
struct PageQuery {
  std::string key;
  std::string value;
  friend bool operator==(const PageQuery&, const PageQuery&) = default;
};

// Paging members decode like any reply member, into the member as it stands: its field says how
// the key arrived (missing, null, invalid or valid), and its value changes only when the key's
// value fits, so an absent key, a JSON null or a value of the wrong form leaves it as it was
// (empty in a new page). A boolean is valid only as JSON true or false, so that a text such as
// "false" never ends a list; a text member takes numbers and booleans as their spelling.
void DecodePagingBool(json::View v, json::Member<bool>& m);
void DecodePagingText(json::View v, json::Member<std::string>& m);
void DecodePagingTime(json::View v, json::Member<base::Time>& m);

// `Page`: lists that name their neighbours by the ids of their first and last items. A query
// holding "before_id" reads the list backwards (the next page is before `first_id`); any
// other reads forwards (after `last_id`). A valid `has_more` of false ends the list.
struct IdPaging {
  struct Members {
    json::Member<bool> has_more;
    json::Member<std::string> first_id;
    json::Member<std::string> last_id;
  };
  static constexpr std::array<std::string_view, 3> kKeys = {"has_more", "first_id", "last_id"};
  // The metadata of these pages never prints: the lists hold keys and users.
  static constexpr bool kRedacted = true;

  // Decodes the kind's keys of `root` into `m`.
  static void Decode(json::View root, Members& m);
  // None at the end of the list. `query` is that of the request that fetched the page.
  static std::optional<PageQuery> NextQuery(const Members& m, const http::Values& query);
};

// `PageCursor`: the next page is the same request with "page" set to `next_page`; an empty
// cursor ends the list.
struct CursorPaging {
  struct Members {
    json::Member<std::string> next_page;
  };
  static constexpr std::array<std::string_view, 1> kKeys = {"next_page"};
  static constexpr bool kRedacted = true;

  static void Decode(json::View root, Members& m);
  static std::optional<PageQuery> NextQuery(const Members& m, const http::Values& query);
};

// `BidirectionalPageCursor`: walked forwards like `PageCursor`; `prev_page` is kept, never
// followed.
struct BidirectionalPaging {
  struct Members {
    json::Member<std::string> next_page;
    json::Member<std::string> prev_page;
  };
  static constexpr std::array<std::string_view, 2> kKeys = {"next_page", "prev_page"};
  static constexpr bool kRedacted = true;

  static void Decode(json::View root, Members& m);
  static std::optional<PageQuery> NextQuery(const Members& m, const http::Values& query);
};

// `ReportPageCursor`: cost and usage reports. Like `PageCursor`, except that a valid
// `has_more` of false ends the report whatever the cursor says.
struct ReportPaging {
  struct Members {
    json::Member<std::string> next_page;
    json::Member<bool> has_more;
    json::Member<base::Time> data_refreshed_at;
  };
  static constexpr std::array<std::string_view, 3> kKeys = {"next_page", "has_more",
                                                            "data_refreshed_at"};
  static constexpr bool kRedacted = false;

  static void Decode(json::View root, Members& m);
  static std::optional<PageQuery> NextQuery(const Members& m, const http::Values& query);
  // "NextPage:<raw> HasMore:<raw> DataRefreshedAt:<raw>", each member as received.
  static std::string DebugString(const Members& m);
};

}  // namespace kiv::sdk::pagination

#endif  // KIV_SDK_PAGINATION_PAGE_KINDS_H_
