// The primitives of the request encoder: each appends one JSON value to a buffer exactly as the
// service's original encoder writes it. Generated encoders and hand-written code call them in
// the order of a record's members; there is no reflection.
#ifndef KIV_JSON_WRITER_H_
#define KIV_JSON_WRITER_H_

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/base/time.h>

namespace kiv::json {

// Payloads of the encoder's errors; the errors' texts are given with each maker.
struct UnsupportedValueError : base::ErrorPayload {
  explicit UnsupportedValueError(std::string s) : str(std::move(s)) {}
  std::string str;  // "NaN", "+Inf", "-Inf", ...
};
struct UnsupportedTypeError : base::ErrorPayload {
  explicit UnsupportedTypeError(std::string t) : type(std::move(t)) {}
  std::string type;
};
struct MarshalerError : base::ErrorPayload {
  MarshalerError(std::string t, std::string f) : type(std::move(t)), source_func(std::move(f)) {}
  std::string type;
  std::string source_func;  // "MarshalJSON" or "MarshalText"
};

// "json: unsupported value: <str>".
base::Error MakeUnsupportedValueError(std::string str);
// "json: unsupported type: <type>".
base::Error MakeUnsupportedTypeError(std::string type);
// "json: error calling <source_func> for type <type>: <cause>", keeping `cause` as the cause.
// An empty `source_func` reads "MarshalJSON".
base::Error MakeMarshalerError(std::string type, base::Error cause, std::string source_func = "");

// The options of one encoding. HTML-sensitive characters are always escaped.
struct EncodeOptions {
  bool skip_compaction = false;  // splice Marshaler output unchecked
  bool quoted = false;           // a member's `string` option: scalars inside a JSON string
  std::string_view timefmt;      // the member's `format` value, "" at the top
};

// The options of an encoding whose nested marshaler outputs come from this same encoder and so
// need no second check.
inline EncodeOptions WithSkipCompaction(EncodeOptions opts = {}) {
  opts.skip_compaction = true;
  return opts;
}

// Writes a string escaped: \" \\ \b \f \n \r \t, other control bytes and (with `escape_html`)
// < > & as \u00XX, U+2028 and U+2029 as \u2028 and \u2029, and each byte of invalid UTF-8 as
// \ufffd. Everything else, DEL and / included, is copied.
void AppendString(std::string& out, std::string_view text, bool escape_html = true);

// A string member under the `string` option: escaped once with HTML escaping, and that whole
// JSON string escaped again without.
void AppendQuotedString(std::string& out, std::string_view text);

void AppendBool(std::string& out, bool value, const EncodeOptions& opts = {});
void AppendInt(std::string& out, int64_t value, const EncodeOptions& opts = {});
void AppendUint(std::string& out, uint64_t value, const EncodeOptions& opts = {});
// Shortest digits at the value's width; NaN and infinities fail with "json: unsupported value:".
base::Status AppendFloat64(std::string& out, double value, const EncodeOptions& opts = {});
base::Status AppendFloat32(std::string& out, float value, const EncodeOptions& opts = {});
inline void AppendNull(std::string& out) { out += "null"; }

// The layout of a member's `format` value: "" and "date-time" give RFC 3339 with at most six
// fraction digits, "date" the calendar date; any other text is itself the layout.
std::string_view TimeLayout(std::string_view timefmt);

// An instant as a JSON string in the layout of `opts.timefmt`, in the instant's own offset.
void AppendTime(std::string& out, const base::Time& t, const EncodeOptions& opts = {});

// A byte string: its padded standard Base64 as a JSON string; an absent one is null.
void AppendBytes(std::string& out, std::string_view bytes);
inline void AppendOptionalBytes(std::string& out, const std::optional<std::string>& bytes) {
  if (!bytes) return AppendNull(out);
  AppendBytes(out, *bytes);
}

// A number literal kept as text: "" writes 0, any other text must be one RFC 8259 number or the
// error is "json: invalid number literal %q".
base::Status AppendNumber(std::string& out, std::string_view literal);
bool IsValidNumber(std::string_view literal);

// A raw JSON value: absent writes null; otherwise it is always validated and compacted (with
// HTML escaping), whatever the options say. A fault is a MarshalerError for `type`.
base::Status AppendRawJSON(std::string& out, std::optional<std::string_view> raw,
                           std::string_view type = "json.RawMessage");

// The output of a value's own marshaler: a failed marshaler and invalid output are
// MarshalerErrors for `type`; valid output is compacted with HTML escaping unless
// `opts.skip_compaction`, in which case it is copied byte for byte.
base::Status AppendMarshaled(std::string& out, const base::Result<std::string>& marshaled,
                             std::string_view type, const EncodeOptions& opts = {});

// Keys of a map in the order the encoder writes them: by their text, byte order. Integer keys
// are ordered by their decimal text ("10" before "9").
inline std::string MapKeyText(std::string_view key) { return std::string(key); }
template <std::integral T>
std::string MapKeyText(T key) {
  return std::to_string(key);
}

// Writes `{"key":value,...}` for a map with keys sorted as above; `write_value(out, value)`
// gives a base::Status. An empty map writes {}; absent maps are the caller's null.
template <class Map, class WriteValue>
base::Status AppendSortedMap(std::string& out, const Map& map, WriteValue&& write_value) {
  std::vector<std::pair<std::string, const typename Map::mapped_type*>> entries;
  entries.reserve(map.size());
  for (const auto& [key, value] : map) entries.emplace_back(MapKeyText(key), &value);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t original = out.size();
  out += '{';
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!first) out += ',';
    first = false;
    AppendString(out, key);
    out += ':';
    base::Status status = write_value(out, *value);
    if (!status) {
      out.resize(original);
      return status;
    }
  }
  out += '}';
  return {};
}

}  // namespace kiv::json

#endif  // KIV_JSON_WRITER_H_
