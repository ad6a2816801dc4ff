/*
 * Looks up, checks and appends single members of JSON objects. A caller parses text with
 * ParseObject and hands its root to the readers, which find the value through Member and change
 * the target only when a value of the right kind is present. The append helpers build an object
 * text and share a `first` flag that the caller starts at true; the braces are the caller's to
 * write.
 */
#include "kiv/sdk/auth/json_fields.h"

#include <fmt/format.h>

#include <kiv/base/ascii.h>
#include <kiv/http/headers.h>
#include <kiv/json/kind_name.h>
#include <kiv/json/writer.h>

namespace kiv::sdk::auth {
base::Error KindError(json::View value, std::string_view key, std::string_view want) {
  return base::Error(
      fmt::format("json: \"{}\": expected {}, got {}", key, want, json::KindName(value.kind())));
}

// Among duplicates the last exact match wins, but the first case-insensitive one: for `key`,
// {"Key":1,"key":2,"KEY":3} gives 2, and without the middle member it gives 1.
json::View Member(json::View object, std::string_view key) {
  if (!object.IsObject()) return {};
  json::View exact, folded;
  for (json::View m : object) {
    std::string k = m.key();
    if (k == key) {
      exact = m;
    } else if (!folded.exists() && base::EqualFold(k, key)) {
      folded = m;
    }
  }
  return exact.exists() ? exact : folded;
}

base::Result<json::Document> ParseObject(std::string_view text) {
  base::Result<json::Document> doc = json::Document::ParseValid(std::string(text));
  if (!doc) return base::Fail(doc.error());
  if (!doc->root().IsObject()) {
    return base::Fail(
        fmt::format("json: expected an object, got {}", json::KindName(doc->root().kind())));
  }
  return doc;
}

base::Status ReadString(json::View object, std::string_view key, std::string& out) {
  json::View v = Member(object, key);
  if (!v.exists() || v.IsNull()) return {};
  if (!v.IsString()) return base::Fail(KindError(v, key, "a string"));
  out = v.String();
  return {};
}

base::Status ReadInt(json::View object, std::string_view key, std::optional<int64_t>& out) {
  json::View v = Member(object, key);
  if (!v.exists() || v.IsNull()) return {};
  // A number that Int() cannot give as an integer ends in the same error as a value of another
  // kind.
  auto n = v.IsNumber() ? v.Int() : std::nullopt;
  if (!n) return base::Fail(KindError(v, key, "an integer"));
  out = *n;
  return {};
}

void AppendRawMember(std::string& out, bool& first, std::string_view key, std::string_view raw) {
  if (!first) out += ',';
  first = false;
  json::AppendString(out, key);
  out += ':';
  out += raw;
}

void AppendStringMember(std::string& out, bool& first, std::string_view key,
                        std::string_view value) {
  std::string quoted;
  json::AppendString(quoted, value);
  AppendRawMember(out, first, key, quoted);
}

}  // namespace kiv::sdk::auth
