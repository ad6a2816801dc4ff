/*
 * Supplies what planning needs to know about kinds, references and versions. The Registry
 * constructor boils a kind's field table down to path lists once, and later lookups just read
 * them. References become body values through an encoder, with a placeholder wherever an id or
 * version is not known yet. Versions from the service become text through FormatVersion, and
 * VersionValue turns that text back into a value to send. A missing version, stamp or kind comes
 * out as an empty string or empty rules, not as an error.
 */
#include "apply/model.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <kiv/base/ascii.h>
#include <kiv/json/convert.h>
#include <kiv/json/utf8.h>

#include "apply/canonical.h"

namespace kiv::apply {

Value Target::IDOrPlaceholder() const {
  return known ? Value(id) : Value(std::string(kKnownAfterApply));
}

// The placeholder also stands for a target that exists but whose next version is open: TargetAfter
// leaves `version` unset for an update.
Value Target::VersionOrPlaceholder() const {
  return version ? *version : Value(std::string(kKnownAfterApply));
}

RefEncoder EncodeID() {
  return [](const Target& t) { return t.IDOrPlaceholder(); };
}

// Whether "version" appears depends on `pinned` alone, so a pinned target with no version yet
// carries the placeholder there.
RefEncoder EncodeObject(std::string type, std::string id_key) {
  return [type = std::move(type), id_key = std::move(id_key)](const Target& t) {
    Object out{{"type", Value(type)}, {id_key, t.IDOrPlaceholder()}};
    if (t.pinned) out.emplace("version", t.VersionOrPlaceholder());
    return Value(std::move(out));
  };
}

Value Ref::Encode(const Target& t) const {
  if (as) return as(t);
  return t.IDOrPlaceholder();
}

bool KindRules::IsArchived(const Object& remote) const {
  if (archived_field.empty()) return false;
  auto it = remote.find(archived_field);
  return it != remote.end() && !IsEmptyValue(&it->second);
}

std::string KindRules::StampOf(const Object* remote) const {
  if (!stamp || remote == nullptr) return "";
  return stamp(*remote);
}

base::Error ErrNotFound() {
  return base::Error("resource not found", std::make_shared<NotFoundError>());
}

bool IsNotFound(const base::Error& e) { return e.Is<NotFoundError>(); }

// The text is copied out first because `e` is moved into the same call.
base::Error WithHint(base::Error e, std::string hint) {
  std::string text = e.message();
  return base::Error::WithCause(std::move(text), std::move(e),
                                std::make_shared<HintPayload>(std::move(hint)));
}

std::string Hint(const base::Error& e) {
  const HintPayload* p = e.As<HintPayload>();
  return p ? p->hint : "";
}

// The derived lists are emptied first, so rules that arrive with lists already filled do not end
// up with doubled paths. If several paths are marked archived, or metadata, the last in byte order
// wins.
Registry::Registry(std::shared_ptr<const Schema> schema, std::vector<KindRules> all_rules)
    : schema_(std::move(schema)) {
  for (KindRules& rules : all_rules) {
    rules.computed.clear();
    rules.write_only.clear();
    rules.immutable.clear();
    rules.clearable.clear();
    rules.summary.clear();
    rules.includes.clear();
    rules.refs.clear();
    rules.shorthand.clear();
    rules.match_by.clear();
    // Fields is a std::map: its paths come out in byte order already.
    for (const auto& [path, f] : rules.fields) {
      if (f.computed) rules.computed.push_back(path);
      if (f.write_only) rules.write_only.push_back(path);
      if (f.immutable) rules.immutable.push_back(path);
      if (f.clearable) rules.clearable.push_back(path);
      if (f.summary) rules.summary.push_back(path);
      if (f.include) rules.includes.push_back(path);
      if (f.ref) rules.refs.push_back({path, *f.ref});
      if (!f.shorthand.empty()) rules.shorthand[path] = f.shorthand;
      if (!f.match_by.empty()) rules.match_by[path] = f.match_by;
      if (f.archived) rules.archived_field = path;
      if (f.metadata) rules.metadata_field = path;
    }
    rules.payload_backed = !rules.build;
    order_.push_back(rules.kind);
    // A kind given twice ends with the later rules but keeps its earlier rank, since Rank finds
    // the first match in `order_`.
    rules_.insert_or_assign(rules.kind, std::move(rules));
  }
}

// Simple case folding of the runes a lockfile name can hold: ASCII, and the two non-ASCII
// runes that fold onto its letters (KELVIN SIGN onto k, LONG S onto s).
static std::u32string Fold(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    json::DecodedRune r = json::DecodeRune(s);
    s.remove_prefix(r.width);
    char32_t c = r.rune;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c == 0x212A) c = 'k';
    if (c == 0x17F) c = 's';
    out.push_back(c);
  }
  return out;
}

bool Registry::IsLockfileName(std::string_view name) const {
  return Fold(name) == Fold(LockfileName());
}

// The empty rules are static, so the returned reference stays valid. They never pass through the
// constructor, which leaves `payload_backed` false although `build` is empty.
const KindRules& Registry::RulesOrZero(const Kind& kind) const {
  static const KindRules kZero;
  auto it = rules_.find(kind);
  return it == rules_.end() ? kZero : it->second;
}

size_t Registry::Rank(const Kind& kind) const {
  auto it = std::find(order_.begin(), order_.end(), kind);
  return static_cast<size_t>(it - order_.begin());
}

// Splits at the first underscore, drops one optional segment of lower-case letters, then checks
// the tail. For "ab_cd_" plus 24 letters or digits, the prefix is "ab", the segment "cd" and the
// tail the 24 characters. With "ab__" in front the segment is empty and there is no kind.
std::optional<Kind> Registry::KindForID(std::string_view id) const {
  size_t underscore = id.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  std::string_view prefix = id.substr(0, underscore);
  std::string_view rest = id.substr(underscore + 1);
  if (size_t second = rest.find('_'); second != std::string_view::npos) {
    std::string_view segment = rest.substr(0, second);
    if (segment.empty()) return std::nullopt;
    for (char c : segment) {
      if (c < 'a' || c > 'z') return std::nullopt;
    }
    rest = rest.substr(second + 1);
  }
  // A further underscore in the tail fails here too, as it is neither letter nor digit.
  if (rest.size() != 24 || !std::all_of(rest.begin(), rest.end(), base::IsAsciiAlnum))
    return std::nullopt;
  // If two kinds share a prefix, the one registered first is returned.
  for (const Kind& kind : order_) {
    if (RulesOrZero(kind).id_prefix == prefix) return kind;
  }
  return std::nullopt;
}

std::string FormatVersion(const Value* v) {
  if (v == nullptr || v->IsNull()) return "";
  switch (v->type()) {
    case Value::Type::kString:
      return v->AsString();
    case Value::Type::kBool:
      return v->AsBool() ? "true" : "false";
    case Value::Type::kNumber: {
      const Number& n = v->AsNumber();
      switch (n.form()) {
        case Number::Form::kInt:
          return std::to_string(n.i());
        case Number::Form::kUint:
          return std::to_string(n.u());
        case Number::Form::kDouble:
          return json::PlainDecimal(n.d());
        case Number::Form::kLiteral:
          return n.literal();
      }
      return "";
    }
    default: {
      // Lists and objects become canonical JSON; one that cannot be written that way counts as no
      // version.
      auto text = CanonicalJSON(*v);
      return text ? *text : "";
    }
  }
}

std::string ResponseVersion(const Object* reply, const KindRules& rules) {
  // Payload-backed kinds prefer a non-empty "version" string at the top of the reply; otherwise
  // the kind's own version field decides, as for other kinds.
  if (rules.payload_backed && reply != nullptr) {
    auto it = reply->find("version");
    if (it != reply->end() && it->second.IsString() && !it->second.AsString().empty()) {
      return it->second.AsString();
    }
  }
  if (reply == nullptr || rules.version_field.empty()) return "";
  auto it = reply->find(rules.version_field);
  return FormatVersion(it == reply->end() ? nullptr : &it->second);
}

std::optional<Value> VersionValue(const std::string& version, const KindRules& rules) {
  if (version.empty()) return std::nullopt;
  if (rules.version_is_int) {
    std::string_view digits = version;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    // The digits are checked before strtoll, which would skip leading white space and stop quietly
    // at a dot. So "12" is sent as the integer 12, while "1.5" stays text.
    bool whole = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                [](char c) { return c >= '0' && c <= '9'; });
    if (whole) {
      errno = 0;
      char* end = nullptr;
      long long i = std::strtoll(version.c_str(), &end, 10);
      // A number too large for long long sets errno and goes out as text, not as the clamped
      // value.
      if (errno == 0 && *end == '\0') return Value(static_cast<int64_t>(i));
    }
  }
  return Value(version);
}

}  // namespace kiv::apply
