#include "apply/canonical.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>

#include <kiv/base/float_format.h>
#include <kiv/base/sha256.h>
#include <kiv/json/item_cursor.h>
#include <kiv/json/writer.h>

#include "apply/body_path.h"
#include "apply/model.h"

namespace kiv::apply {
namespace {

std::string DoubleText(double d) {
  if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
    return std::to_string(static_cast<int64_t>(d));  // negative zero gives 0
  }
  return base::FormatFloatG(d);
}

bool SignedDigits(std::string_view s, bool allow_minus) {
  if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A reply's number literal in canonical text. `keep_unsigned` keeps whole numbers of the
// unsigned 64-bit range as digits; the earlier form sent them through a double.
std::string LiteralText(const std::string& literal, bool keep_unsigned) {
  if (SignedDigits(literal, true)) {
    errno = 0;
    char* end = nullptr;
    long long i = std::strtoll(literal.c_str(), &end, 10);
    if (errno == 0 && *end == '\0') return std::to_string(i);
    if (keep_unsigned && SignedDigits(literal, false)) {
      errno = 0;
      unsigned long long u = std::strtoull(literal.c_str(), &end, 10);
      if (errno == 0 && *end == '\0') return std::to_string(u);
    }
  }
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(literal.c_str(), &end);
  if (end == literal.c_str() || *end != '\0') return literal;
  if (errno == ERANGE && std::isinf(d)) return literal;
  return DoubleText(d);
}

Value CanonicalizeAs(const Value& v, bool keep_unsigned) {
  switch (v.type()) {
    case Value::Type::kObject: {
      Object out;
      for (const auto& [k, member] : v.AsObject()) {
        out.emplace(k, CanonicalizeAs(member, keep_unsigned));
      }
      return Value(std::move(out));
    }
    case Value::Type::kList: {
      List out;
      out.reserve(v.AsList().size());
      for (const Value& item : v.AsList()) out.push_back(CanonicalizeAs(item, keep_unsigned));
      return Value(std::move(out));
    }
    case Value::Type::kNumber: {
      const Number& n = v.AsNumber();
      switch (n.form()) {
        case Number::Form::kInt:
          return Value(Number::Literal(std::to_string(n.i())));
        case Number::Form::kUint:
          return Value(Number::Literal(std::to_string(n.u())));
        case Number::Form::kDouble:
          if (!std::isfinite(n.d())) return v;  // refused by the writer
          return Value(Number::Literal(DoubleText(n.d())));
        case Number::Form::kLiteral:
          return Value(Number::Literal(LiteralText(n.literal(), keep_unsigned)));
      }
      return v;
    }
    default:
      return v;
  }
}

base::Status Write(std::string& out, const Value& v, bool keep_unsigned);

// Members in byte order of their names (std::map's own, and the order ForEachMember gives).
base::Status WriteMember(std::string& out, bool& first, std::string_view k, const Value& member,
                         bool keep_unsigned) {
  if (!first) out += ',';
  first = false;
  json::AppendString(out, k, true);
  out += ':';
  return Write(out, member, keep_unsigned);
}

base::Status WriteObject(std::string& out, const Object& object) {
  out += '{';
  bool first = true;
  for (const auto& [k, member] : object) {
    KIV_RETURN_IF_ERROR(WriteMember(out, first, k, member, true));
  }
  out += '}';
  return {};
}

// The canonical text of `v`, each number put in canonical form as it is written, so that a
// large body is hashed without a canonical copy of it.
base::Status Write(std::string& out, const Value& v, bool keep_unsigned) {
  switch (v.type()) {
    case Value::Type::kNull:
      out += "null";
      return {};
    case Value::Type::kBool:
      out += v.AsBool() ? "true" : "false";
      return {};
    case Value::Type::kNumber: {
      const Value canonical = CanonicalizeAs(v, keep_unsigned);
      const Number& n = canonical.AsNumber();
      if (n.form() == Number::Form::kDouble) return json::AppendFloat64(out, n.d());
      return json::AppendNumber(out, n.literal());
    }
    case Value::Type::kString:
      json::AppendString(out, v.AsString(), true);
      return {};
    case Value::Type::kList: {
      out += '[';
      bool first = true;
      KIV_RETURN_IF_ERROR(json::ForEachItem(v, [&](const Value& item) {
        if (!first) out += ',';
        first = false;
        return Write(out, item, keep_unsigned);
      }));
      out += ']';
      return {};
    }
    case Value::Type::kObject: {
      out += '{';
      bool first = true;
      KIV_RETURN_IF_ERROR(json::ForEachMember(v, [&](std::string_view k, const Value& member) {
        return WriteMember(out, first, k, member, keep_unsigned);
      }));
      out += '}';
      return {};
    }
  }
  return {};
}

}  // namespace

Value Canonicalize(const Value& v) { return CanonicalizeAs(v, true); }

base::Result<std::string> CanonicalJSON(const Value& v) {
  std::string out;
  KIV_RETURN_IF_ERROR(Write(out, v, true));
  return out;
}

std::string Digest(std::string_view bytes) {
  base::Sha256 h;
  h.Update(std::to_string(bytes.size()));
  h.Update(":");
  h.Update(bytes);
  return base::HexLower(h.Finish()).substr(0, 32);
}

base::Result<std::string> HashBody(const Object& body) {
  std::string text;
  KIV_RETURN_IF_ERROR(WriteObject(text, body));
  return Digest(text);
}

namespace {

// One object or list of a service copy whose cleaned text is being written.
struct Level {
  Level(const Object& top, const PathTree* tree) : items(top), tree(tree) {}
  Level(const Value& v, const PathTree* tree, size_t member_at)
      : items(v), tree(tree), list(v.IsList()), member_at(member_at) {}

  json::ItemCursor items;
  // What the paths leave out of this object, or of each object element of this list.
  const PathTree* tree;
  bool list = false;
  bool empty = true;  // nothing written in it yet
  // Where the member that holds this object begins, to be taken back if it cleans to nothing;
  // npos for the top and for a list's element, which are kept as {}.
  size_t member_at = std::string::npos;
};

// The cleaned canonical text of `copy` (see HashCopy), each value visited once. The levels open
// on the way down are kept on a stack of their own, not the call stack.
base::Status WriteCleaned(std::string& out, const Object& copy, const PathTree& left_out,
                          const KindRules& rules, const CopyHashing& how) {
  const bool keep_unsigned = !how.legacy;
  std::deque<Level> levels;
  levels.emplace_back(copy, &left_out);
  out += '{';
  while (!levels.empty()) {
    Level& level = levels.back();
    std::string_view key;
    const Value* v = level.items.Next(&key);
    if (v == nullptr) {
      const bool kept = level.list || level.member_at == std::string::npos || !level.empty;
      if (kept) {
        out += level.list ? ']' : '}';
      } else {
        out.resize(level.member_at);
      }
      levels.pop_back();
      if (kept && !levels.empty()) levels.back().empty = false;
      continue;
    }
    if (level.list) {
      if (!level.empty) out += ',';
      level.empty = false;
      if (v->IsObject()) {
        out += '{';
        levels.emplace_back(*v, level.tree, std::string::npos);
        continue;
      }
      KIV_RETURN_IF_ERROR(Write(out, *v, keep_unsigned));
      continue;
    }
    const PathTree* below = level.tree != nullptr ? level.tree->Member(key) : nullptr;
    if (below != nullptr && below->whole()) continue;
    // Null, an empty text or a list empty as read; an object is dropped once it cleans to nothing.
    if (!v->IsObject() && json::IsEmptyValue(v)) continue;
    if (how.known != nullptr && levels.size() == 1 && !rules.fields.contains(std::string(key)) &&
        !how.known->contains(std::string(key))) {
      continue;
    }
    const size_t member_at = out.size();
    if (!level.empty) out += ',';
    json::AppendString(out, key, true);
    out += ':';
    if (v->IsObject()) {
      out += '{';
      levels.emplace_back(*v, below, member_at);
      continue;
    }
    level.empty = false;
    if (v->IsList()) {
      out += '[';
      levels.emplace_back(*v, below != nullptr ? below->Each() : nullptr, std::string::npos);
      continue;
    }
    KIV_RETURN_IF_ERROR(Write(out, *v, keep_unsigned));
  }
  return {};
}

}  // namespace

base::Result<std::string> HashCopy(const Object& copy, const KindRules& rules, CopyHashing how) {
  PathTree left_out;
  for (const std::string& path : rules.computed) left_out.Add(path);
  for (const std::string& path : rules.write_only) left_out.AddWildcard(path);
  std::string text;
  KIV_RETURN_IF_ERROR(WriteCleaned(text, copy, left_out, rules, how));
  return Digest(text);
}

}  // namespace kiv::apply
