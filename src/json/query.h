// Query strings from request values. The caller hands over the value as JSON (a request
// record's encoded query members, or the command line's query object) and says in settings
// what JSON alone cannot tell: how nested keys and lists are spelled, what a null reads as, and
// which members are times or nested records. The result is the pairs in the order they were
// produced; the request builder sorts keys when it writes the URL.
#ifndef KIV_JSON_QUERY_H_
#define KIV_JSON_QUERY_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/json/document.h>

namespace kiv::json {

// How a member of an object is keyed under its parent: "parent[child]" or "parent.child".
enum class NestedFormat : uint8_t { kBrackets, kDots };

// How a list is written: its values joined by "," under one key, one pair per element under
// the key itself, or under the key followed by "[]". Indices are not supported by the query
// encoder (the form encoder has its own list formats).
enum class ArrayFormat : uint8_t { kComma, kRepeat, kIndices, kBrackets };

// The layout of a time member: kNone leaves the text as it came.
enum class TimeFormat : uint8_t { kNone, kDateTime, kDate };

struct QueryPair {
  std::string key;
  std::string value;
  friend bool operator==(const QueryPair&, const QueryPair&) = default;
};

// What JSON cannot say about one member of the root object.
struct QueryFieldFormat {
  std::string_view key;
  // A date-time text member written in this layout (a list of them: each element). Texts that
  // are not RFC 3339 date-times are written as they are.
  TimeFormat time = TimeFormat::kNone;
  // A nested request record or union: sent as one pair holding its JSON text, quotes and all,
  // instead of being spread into keyed members.
  bool json_text = false;
};

struct QuerySettings {
  NestedFormat nested = NestedFormat::kBrackets;
  ArrayFormat array = ArrayFormat::kBrackets;
  // The value of a null: the SDK sends an explicit null as "null"; the command line sends a
  // missing value as the key with an empty value.
  std::string_view null_text = "null";
  // Under kComma, whether an empty list still gives its key with an empty value (the command
  // line) or nothing at all (the SDK).
  bool comma_keeps_empty = false;
  std::span<const QueryFieldFormat> fields = {};
};

// The settings every SDK query record uses.
inline QuerySettings SdkQuerySettings(std::span<const QueryFieldFormat> fields = {}) {
  return QuerySettings{.fields = fields};
}

// Encodes `value` under the empty key. A missing or null root gives no pairs; a root that is
// not an object is encoded under the empty key. Fails only for kIndices, with "The array
// indices format is not supported yet".
base::Result<std::vector<QueryPair>> EncodeQuery(View value, const QuerySettings& settings);

// The text of a JSON number as a query or form value: an integer as written, any other number
// in the shortest decimal digits that read back to the same 64-bit value, never with an
// exponent (1e21 gives "1000000000000000000000").
std::string PlainNumberText(View number);

// A date-time text in `format` ("" stays as it is); text that does not read as RFC 3339 is
// returned unchanged.
std::string FormatTimeText(std::string_view text, TimeFormat format);

}  // namespace kiv::json

#endif  // KIV_JSON_QUERY_H_
