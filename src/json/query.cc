/*
 * Flattens a JSON value into key and value texts with a recursive walk. EncodeQuery steps through
 * the root's members itself, since field formats apply at that level, and hands each to one
 * QueryEncoder. Objects and lists recurse, while scalars append a pair to the encoder's list, so
 * pairs keep the order of the walk. The first error ends the walk, and the pairs gathered so far
 * are not returned.
 */
#include "kiv/json/query.h"

#include <charconv>
#include <cmath>

#include <kiv/base/time.h>

namespace kiv::json {
namespace {

// Lets PlainNumberText keep integers digit for digit: 9007199254740993 would change on its way
// through a double. "-12" passes; "", "-", "1.0" and "1e3" do not.
bool IsIntegerLiteral(std::string_view raw) {
  size_t i = raw.starts_with('-') ? 1 : 0;
  if (i == raw.size()) return false;
  for (; i < raw.size(); ++i) {
    if (raw[i] < '0' || raw[i] > '9') return false;
  }
  return true;
}

class QueryEncoder {
 public:
  explicit QueryEncoder(const QuerySettings& settings) : settings_(settings) {}

  base::Status Encode(std::string_view key, View value, const QueryFieldFormat* format) {
    // Tested before the kind, so a null in such a member is written as its JSON text, not as
    // null_text.
    if (format != nullptr && format->json_text) {
      Emit(key, std::string(value.RawJSON()));
      return {};
    }
    switch (value.kind()) {
      case Kind::kNull:
        Emit(key, std::string(settings_.null_text));
        return {};
      case Kind::kTrue:
        Emit(key, "true");
        return {};
      case Kind::kFalse:
        Emit(key, "false");
        return {};
      case Kind::kNumber:
        Emit(key, PlainNumberText(value));
        return {};
      case Kind::kString:
        Emit(key,
             FormatTimeText(value.String(), format != nullptr ? format->time : TimeFormat::kNone));
        return {};
      case Kind::kArray:
        return EncodeArray(key, value, format);
      case Kind::kObject:
        for (View member : value) {
          std::string child = member.key();
          // Formats describe root members only, so nested ones get none. With brackets,
          // {"a":{"b":{"c":1}}} gives the key a[b][c]; an empty object adds no pair.
          KIV_RETURN_IF_ERROR(Encode(KeyPath(key, child), member, nullptr));
        }
        return {};
    }
    return {};
  }

  std::vector<QueryPair> Take() { return std::move(pairs_); }

 private:
  base::Status EncodeArray(std::string_view key, View list, const QueryFieldFormat* format) {
    switch (settings_.array) {
      case ArrayFormat::kComma: {
        // A second encoder keeps the elements apart from pairs_, and only their values are used:
        // [1,[2,3]] yields "1" and "2,3", joined as "1,2,3".
        QueryEncoder inner(settings_);
        for (View element : list) {
          KIV_RETURN_IF_ERROR(inner.Encode("", element, format));
        }
        std::vector<QueryPair> parts = inner.Take();
        if (parts.empty() && !settings_.comma_keeps_empty) return {};
        std::string joined;
        for (size_t i = 0; i < parts.size(); ++i) {
          if (i > 0) joined += ',';
          joined += parts[i].value;
        }
        Emit(key, std::move(joined));
        return {};
      }
      case ArrayFormat::kRepeat:
      case ArrayFormat::kBrackets: {
        std::string element_key(key);
        // Each list level adds its own suffix, so [[1]] under a is keyed a[][]. An empty list
        // gives no pair.
        if (settings_.array == ArrayFormat::kBrackets) element_key += "[]";
        for (View element : list) {
          KIV_RETURN_IF_ERROR(Encode(element_key, element, format));
        }
        return {};
      }
      case ArrayFormat::kIndices:
        break;
    }
    return base::Fail("The array indices format is not supported yet");
  }

  std::string KeyPath(std::string_view parent, std::string_view child) const {
    // Under kRepeat, an object inside a root list arrives here with an empty parent; its member is
    // keyed a, not [a].
    if (parent.empty()) return std::string(child);
    if (settings_.nested == NestedFormat::kDots) {
      return std::string(parent) + "." + std::string(child);
    }
    return std::string(parent) + "[" + std::string(child) + "]";
  }

  void Emit(std::string_view key, std::string value) {
    pairs_.push_back(QueryPair{std::string(key), std::move(value)});
  }

  // Held by reference, so the settings must outlive the encoder.
  const QuerySettings& settings_;
  std::vector<QueryPair> pairs_;
};

}  // namespace

std::string PlainNumberText(View number) {
  std::string_view raw = number.RawJSON();
  if (IsIntegerLiteral(raw)) return std::string(raw);
  std::optional<double> value = number.Double();
  if (!value) return std::string(raw);
  if (std::isinf(*value)) return *value > 0 ? "+Inf" : "-Inf";
  // In fixed notation the largest doubles take 309 digits and the tiniest fractions roughly 330
  // characters, so 400 is enough.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *value, std::chars_format::fixed);
  if (ec != std::errc()) return std::string(raw);
  return std::string(buf, end);
}

std::string FormatTimeText(std::string_view text, TimeFormat format) {
  if (format == TimeFormat::kNone) return std::string(text);
  auto time = base::ParseTime(base::kRfc3339Layout, text);
  if (!time) return std::string(text);
  return format == TimeFormat::kDate ? base::FormatDate(*time) : base::FormatRfc3339(*time);
}

base::Result<std::vector<QueryPair>> EncodeQuery(View value, const QuerySettings& settings) {
  if (!value.exists() || value.IsNull()) return std::vector<QueryPair>{};
  QueryEncoder encoder(settings);
  if (!value.IsObject()) {
    KIV_RETURN_IF_ERROR(encoder.Encode("", value, nullptr));
    return encoder.Take();
  }
  for (View member : value) {
    std::string key = member.key();
    const QueryFieldFormat* format = nullptr;
    for (const QueryFieldFormat& f : settings.fields) {
      // The scan goes on after a match, so of two entries with the same key the later one applies.
      if (f.key == key) format = &f;
    }
    KIV_RETURN_IF_ERROR(encoder.Encode(key, member, format));
  }
  return encoder.Take();
}

}  // namespace kiv::json
