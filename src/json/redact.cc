/*
 * Builds the debug text of reply records and of the scalar members of request records. DebugString
 * walks a description's fields in order and hands each unmasked member to AppendNode, which prints
 * lists and maps itself, passes scalars to AppendScalar and calls DebugString again for nested
 * records and unions, so masking follows the nesting. On the request side each AppendDebug
 * overload prints one value, and DebugFields joins them into one text, with Finish called last
 * because it gives the text away.
 */
#include "kiv/json/redact.h"

#include <algorithm>

#include <kiv/json/convert.h>
#include <kiv/json/record.h>

namespace kiv::json {
namespace {

void AppendNode(std::string* out, ValueKind kind, ValueKind element, const TypeDesc* type,
                View node);

// The fit of a conversion is ignored here: a value that does not convert prints as whatever value
// its converter returns. Kinds without a case of their own go through ToText.
void AppendScalar(std::string* out, ValueKind kind, View node) {
  switch (kind) {
    case ValueKind::kBool:
      out->append(ToBool(node).value ? "true" : "false");
      return;
    case ValueKind::kInt:
      out->append(std::to_string(ToInt(node).value));
      return;
    case ValueKind::kUint:
      out->append(std::to_string(ToUint(node).value));
      return;
    case ValueKind::kFloat:
      (void)AppendFloat64(*out, ToFloat(node).value);
      return;
    case ValueKind::kAny:
    case ValueKind::kRaw:
      out->append(node.RawJSON());
      return;
    default:
      // Null and missing both print as nothing, which leaves just the name and its colon in the
      // caller's text.
      out->append(node.exists() && !node.IsNull() ? ToText(node).value : "");
  }
}

void AppendNode(std::string* out, ValueKind kind, ValueKind element, const TypeDesc* type,
                View node) {
  switch (kind) {
    case ValueKind::kRecord:
    case ValueKind::kUnion:
      if (type != nullptr) {
        // A nested record prints through its own description, so its secrets stay hidden too.
        // One with inline members reads them from any value, so it gets the value whatever it is.
        bool reads_any = std::any_of(type->fields.begin(), type->fields.end(),
                                     [](const FieldDesc& f) { return f.inline_member; });
        // A value that is neither an object nor wanted by an inline member is swapped for a
        // missing View, so a string found in a record's place prints as a record of zero values
        // and its own text is left out.
        out->append(DebugString(*type, node.IsObject() || reads_any ? node : View()));
      }
      return;
    case ValueKind::kList: {
      out->push_back('[');
      bool first = true;
      if (node.IsArray()) {
        for (View item : node) {
          if (!first) out->push_back(' ');
          first = false;
          // The element kind becomes the item's kind and the level below falls back to kString, so
          // the items of a list within a list print as text. With kInt elements, [1,2] gives "[1
          // 2]"; a value that is not an array gives "[]".
          AppendNode(out, element, ValueKind::kString, type, item);
        }
      }
      out->push_back(']');
      return;
    }
    case ValueKind::kMap: {
      out->append("map[");
      bool first = true;
      if (node.IsObject()) {
        for (View item : node) {
          if (!first) out->push_back(' ');
          first = false;
          out->append(item.key());
          out->push_back(':');
          // The type is passed on so that records held in a map still print through their
          // description. With kInt elements, {"a":1,"b":2} gives "map[a:1 b:2]".
          AppendNode(out, element, ValueKind::kString, type, item);
        }
      }
      out->push_back(']');
      return;
    }
    default:
      AppendScalar(out, kind, node);
  }
}

}  // namespace

// For a redacted description with an integer A (key a) and a secret B (key b), the node
// {"a":5,"b":"x"} gives "{A:5 B:REDACTED JSON:REDACTED}".
std::string DebugString(const TypeDesc& desc, View node) {
  std::string out = "{";
  for (const FieldDesc& f : desc.fields) {
    out.append(f.name);
    out.push_back(':');
    // Tested before the node is looked at, so a secret member's value is not read, even when the
    // member is also inline.
    if (f.secret) {
      out.append(kRedacted);
    } else if (f.inline_member) {
      // The whole value, when it reads strictly; the zero value otherwise.
      bool fits = node.exists() && !node.IsNull() && ReadsStrictly(f.kind, f.element, node);
      AppendNode(&out, f.kind, f.element, f.type, fits ? node : View());
    } else {
      AppendNode(&out, f.kind, f.element, f.type, node.IsObject() ? node.Get(f.key) : View());
    }
    out.push_back(' ');
  }
  out.append("JSON:");
  out.append(desc.redacted ? kRedacted : node.RawJSON());
  out.push_back('}');
  return out;
}

void AppendDebug(std::string* out, const std::string& s) { out->append(s); }
void AppendDebug(std::string* out, bool b) { out->append(b ? "true" : "false"); }
void AppendDebug(std::string* out, int64_t n) { out->append(std::to_string(n)); }
void AppendDebug(std::string* out, double d) { (void)AppendFloat64(*out, d); }
void AppendDebug(std::string* out, const RawValue& r) { out->append(r.text); }
void AppendDebug(std::string* out, const base::Time& t) { out->append(base::FormatRfc3339(t)); }
void AppendDebug(std::string* out, const Opt<std::string>& o) { out->append(o.String()); }
void AppendDebug(std::string* out, const Opt<bool>& o) { out->append(o.String()); }
void AppendDebug(std::string* out, const Opt<int64_t>& o) { out->append(o.String()); }
void AppendDebug(std::string* out, const Opt<double>& o) { out->append(o.String()); }
void AppendDebug(std::string* out, const Opt<base::Time>& o) { out->append(o.String()); }

// The pointer leads into this object's own text, so the value must be appended before the next Key
// or Finish call.
std::string* DebugFields::Key(std::string_view name) {
  if (!first_) text_.push_back(' ');
  first_ = false;
  text_.append(name);
  text_.push_back(':');
  return &text_;
}

void DebugFields::AddRedacted(std::string_view name) { Key(name)->append(kRedacted); }

// Moves the text out, so the object is spent after one call. With no members added the result is
// "{}".
std::string DebugFields::Finish() {
  text_.push_back('}');
  return std::move(text_);
}

}  // namespace kiv::json
