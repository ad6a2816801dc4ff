/*
 * Turns record descriptors into JSON Schema text, caches the reduced form per C++ type, and gives
 * the decoding side its document, its error texts and its number checks. The schema writers call
 * each other recursively and append to one string, with a stack of open descriptors to stop at
 * recursion. CachedSchema wraps such text in a dialect header and sends it through ReduceSchema.
 * The cache and its mutex are the only state shared between calls.
 */
#include "kiv/sdk/messages/structured_output.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <kiv/sdk/messages/schema.h>

namespace kiv::sdk::messages::output_internal {
namespace {

// ReduceSchema does not support "$schema", so in a root that keeps a type this text ends up in the
// root's description.
constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// The descriptions being written, so that a type that holds itself ends in an open schema.
using Open = std::vector<const json::TypeDesc*>;

void AppendDesc(std::string& out, const json::TypeDesc& desc, Open& open);

// `type` matters only for records and unions, `legal` only for strings. Kinds that cannot be
// described further get {}, which accepts anything.
void AppendKind(std::string& out, json::ValueKind kind, const json::TypeDesc* type,
                std::span<const std::string_view> legal, Open& open) {
  switch (kind) {
    case json::ValueKind::kString:
      out += R"({"type":"string")";
      if (!legal.empty()) {
        out += R"(,"enum":[)";
        for (size_t i = 0; i < legal.size(); ++i) {
          if (i > 0) out += ',';
          json::AppendString(out, legal[i]);
        }
        out += ']';
      }
      out += '}';
      return;
    case json::ValueKind::kBool:
      out += R"({"type":"boolean"})";
      return;
    case json::ValueKind::kInt:
    // Unsigned integers get no lower bound.
    case json::ValueKind::kUint:
      out += R"({"type":"integer"})";
      return;
    case json::ValueKind::kFloat:
      out += R"({"type":"number"})";
      return;
    case json::ValueKind::kTime:
      out += R"({"type":"string","format":"date-time"})";
      return;
    case json::ValueKind::kDate:
      out += R"({"type":"string","format":"date"})";
      return;
    case json::ValueKind::kRecord:
    case json::ValueKind::kUnion:
      if (type != nullptr) {
        AppendDesc(out, *type, open);
      } else {
        out += "{}";
      }
      return;
    case json::ValueKind::kList:
    case json::ValueKind::kMap:
    case json::ValueKind::kAny:
    case json::ValueKind::kRaw:
      // A list within a list comes here: the callers unfold only the outer level, so the inner one
      // stays open.
      out += "{}";
      return;
  }
  // Reached only by a value outside the cases above; the output stays valid JSON even then.
  out += "{}";
}

void AppendField(std::string& out, const json::FieldDesc& f, Open& open) {
  // A constant takes precedence over the field's kind and is written as a string.
  if (!f.constant.empty()) {
    out += R"({"type":"string","const":)";
    json::AppendString(out, f.constant);
    out += '}';
  } else if (f.kind == json::ValueKind::kList) {
    out += R"({"type":"array","items":)";
    // For a list, `type` and `legal_values` describe the elements: strings limited to a and b give
    // {"type":"array","items":{"type":"string","enum":["a","b"]}}.
    AppendKind(out, f.element, f.type, f.legal_values, open);
    out += '}';
  } else if (f.kind == json::ValueKind::kMap) {
    out += R"({"type":"object","additionalProperties":)";
    AppendKind(out, f.element, f.type, f.legal_values, open);
    out += '}';
  } else {
    AppendKind(out, f.kind, f.type, f.legal_values, open);
  }
}

void AppendDesc(std::string& out, const json::TypeDesc& desc, Open& open) {
  // `open` is the path from the root, not a set of all types seen. A type used by two sibling
  // fields is written out twice; only one nested inside itself becomes {}.
  for (const json::TypeDesc* d : open) {
    if (d == &desc) {
      out += "{}";
      return;
    }
  }
  open.push_back(&desc);
  // A union without variants falls through to the object form below.
  bool variants =
      (desc.form == json::TypeForm::kUnion || desc.form == json::TypeForm::kParamUnion) &&
      !desc.variants.empty();
  if (variants) {
    // One alternative per variant record; scalar variants by their kind.
    out += R"({"anyOf":[)";
    for (size_t i = 0; i < desc.variants.size(); ++i) {
      if (i > 0) out += ',';
      const json::VariantDesc& v = desc.variants[i];
      if (v.type != nullptr) {
        AppendDesc(out, *v.type, open);
      } else if (v.kind == json::ValueKind::kList) {
        out += R"({"type":"array","items":)";
        AppendKind(out, v.element, nullptr, {}, open);
        out += '}';
      } else {
        AppendKind(out, v.kind, nullptr, {}, open);
      }
    }
    out += "]}";
  } else {
    out += R"({"type":"object","properties":{)";
    std::string required;
    bool first = true;
    for (const json::FieldDesc& f : desc.fields) {
      // Skipped before the comma is written, so `first` still tells whether a property precedes.
      // An inline member appears neither as a property nor as required.
      if (f.inline_member) continue;
      if (!first) out += ',';
      first = false;
      json::AppendString(out, f.key);
      out += ':';
      AppendField(out, f, open);
      if (f.required) {
        if (!required.empty()) required += ',';
        json::AppendString(required, f.key);
      }
    }
    // "required" is written even when empty. Closing the object is left to ReduceSchema.
    out += "},\"required\":[" + required + "]}";
  }
  // Must match the push above; otherwise a later sibling of the same type would be taken for
  // recursion.
  open.pop_back();
}

}  // namespace

void AppendDescSchema(std::string& out, const json::TypeDesc& desc) {
  Open open;
  AppendDesc(out, desc, open);
}

// The type is the whole key, so `generate` must give the same text each time for one type. Callers
// get a copy, and a failed reduction is not cached.
base::Result<std::string> CachedSchema(std::type_index type,
                                       const std::function<std::string()>& generate) {
  static std::mutex mu;
  // Entries are never removed, so it holds at most one text per type.
  static std::unordered_map<std::type_index, std::string> cache;
  {
    std::lock_guard lock(mu);
    if (auto it = cache.find(type); it != cache.end()) return it->second;
  }
  // Generated outside the lock: two first calls for one type both generate the same text.
  std::string body = generate();
  std::string root = "{";
  json::AppendString(root, "$schema");
  root += ':';
  json::AppendString(root, kSchemaDialect);
  // A body of {} has no members, and a comma before its closing brace would be invalid JSON.
  if (body.size() > 2) root += ',';
  // Drops the body's opening brace, since `root` already has one: {"type":"object"} becomes
  // {"$schema":"...","type":"object"}. The body must therefore be an object's text; an empty
  // string would make append throw.
  root.append(body, 1);
  auto reduced = ReduceSchema(root);
  if (!reduced) return reduced;
  std::lock_guard lock(mu);
  // When two threads generated the text, the second simply overwrites the first.
  cache[type] = *reduced;
  return reduced;
}

std::string PathText(const KeyPath& path) {
  if (path.step == KeyPath::Step::kRoot) return "";
  // The parent's text comes first, so the path reads from the root: member "items", item 2, member
  // "name" gives items[2].name. Each step but the root needs a parent.
  std::string out = PathText(*path.parent);
  switch (path.step) {
    case KeyPath::Step::kMember:
      if (!out.empty()) out += '.';
      out += path.key;
      break;
    case KeyPath::Step::kEntry:
      // Any text may be a map's key, so it is quoted.
      out += '[';
      json::AppendString(out, path.key);
      out += ']';
      break;
    case KeyPath::Step::kItem:
      out += '[' + std::to_string(path.index) + ']';
      break;
    case KeyPath::Step::kRoot:
      break;
  }
  return out;
}

namespace {

std::string Shortened(std::string_view text) {
  // Counts bytes: 40 stay whole, 41 are cut to 40 plus the dots.
  if (text.size() <= 40) return std::string(text);
  return std::string(text.substr(0, 40)) + "...";
}

base::Error AtPath(const KeyPath& path, std::string message) {
  std::string where = PathText(path);
  // At the root there is no path to show, so the message stands alone.
  return base::Error(where.empty() ? std::move(message) : where + ": " + message);
}

// Whether a JSON number's magnitude is below one, read from its digits and exponent so that it
// holds for any exponent.
bool BelowOne(std::string_view t) {
  // Expects a well-formed JSON number; the text is not checked here.
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  int64_t whole_digits = 0;   // digits before the point, leading zeros left out
  int64_t leading_zeros = 0;  // zeros after the point before the first other digit
  bool seen_digit = false;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    if (t[i] != '0' || seen_digit) {
      seen_digit = true;
      ++whole_digits;
    }
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      if (seen_digit) continue;
      if (t[i] == '0') {
        ++leading_zeros;
      } else {
        seen_digit = true;
      }
    }
  }
  // Decided before the exponent is read, since it cannot change zero: 0e5 is below one.
  if (!seen_digit) return true;  // zero
  int64_t exponent = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      // Digits are ignored once the value reaches 1,000,000,000, so it stays below ten billion and
      // cannot overflow.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
    }
  }
  if (negative) exponent = -exponent;
  // The power of ten of the first digit that is not zero.
  int64_t magnitude = whole_digits > 0 ? whole_digits - 1 + exponent : exponent - leading_zeros - 1;
  // 0.05 gives 0 - 1 - 1 = -2, below one; 0.05e2 gives 2 - 1 - 1 = 0, not below; 12.5e-2 gives 2 -
  // 1 - 2 = -1, below.
  return magnitude < 0;
}

}  // namespace

base::Error DecodeError(std::string_view what, json::View v, const KeyPath& path) {
  // A missing value has no text to quote, so the message says "nothing".
  std::string got = v.exists() ? Shortened(v.RawJSON()) : "nothing";
  return AtPath(path, "cannot decode " + got + " as " + std::string(what));
}

base::Error NumberError(json::View v, const KeyPath& path, std::string_view why) {
  return AtPath(path, Shortened(v.RawJSON()) + " " + std::string(why));
}

bool Fractional(json::View v) {
  // Needed because a tiny number such as 1e-400 rounds to 0 as a double and would pass for whole
  // below. Zero also gives true, so it has to be handled before this call.
  if (BelowOne(v.RawJSON())) return true;  // not zero, which every integer reads
  std::optional<double> d = v.Double();
  // 1.5 is fractional, 2.0 and 1e2 are not. A number beyond the range of a double counts as not
  // fractional.
  return d && std::isfinite(*d) && *d != std::trunc(*d);
}

// Writes `*out` only on success, so a caller's value survives a failure.
template <class T>
bool NearestFloat(json::View v, T* out) {
  std::string_view t = v.RawJSON();
  T value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // from_chars reports the same error for too large and too small and leaves `value` alone, so the
  // digits decide: 1e-400 reads as zero, with its sign kept, while 1e400 fails below.
  if (ec == std::errc::result_out_of_range && ptr == t.data() + t.size() && BelowOne(t)) {
    *out = t[0] == '-' ? -T(0) : T(0);
    return true;
  }
  // The number must fill the whole text, so a quoted "1.5" fails at its first character.
  if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(value)) return false;
  *out = value;
  return true;
}
// The template's body is visible only here, so these three types are the ones other code can link
// against.
template bool NearestFloat(json::View, float*);
template bool NearestFloat(json::View, double*);
template bool NearestFloat(json::View, long double*);

// The two failures differ: a reply without a text block returns that error as it is, while text
// that is not valid JSON gets the structured output prefix around the parser's error.
base::Result<json::Document> OutputDocument(const api::BetaMessage& message) {
  KIV_ASSIGN_OR_RETURN(auto text, StructuredOutputText(message.RawJSON()));
  auto doc = json::Document::ParseValid(std::move(text));
  if (!doc)
    return std::unexpected(base::Error::Wrap(std::string(kStructuredOutputError), doc.error()));
  return doc;
}

}  // namespace kiv::sdk::messages::output_internal
