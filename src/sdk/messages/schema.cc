/*
 * Parses a JSON Schema into an editable tree, rewrites that tree in place from the root down, and
 * writes it back as compact JSON. Each node is reduced by the same recursive pass, which moves
 * what the service does not take into the node's description and closes plain objects. The steps
 * within a node depend on their order: the sweep of keywords comes first, then the nested
 * alternatives, then the test whether the node still says anything. A separate function picks the
 * structured text out of a reply. Nothing is shared between calls.
 */
#include "kiv/sdk/messages/schema.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include <kiv/base/float_format.h>
#include <kiv/json/document.h>
#include <kiv/json/scanner.h>
#include <kiv/json/writer.h>

namespace kiv::sdk::messages {
namespace {

// Keywords missing here are moved to the description. "oneOf" is listed only so that it survives
// the sweep until it is turned into "anyOf"; "minItems" and "format" pass the sweep too, but their
// values are checked later.
constexpr std::array<std::string_view, 17> kSupportedKeywords = {
    "$ref",        "$defs", "type",     "anyOf",  "oneOf",      "allOf",
    "description", "title", "enum",     "const",  "properties", "additionalProperties",
    "required",    "items", "minItems", "format", "pattern",
};

// Consulted only for nodes whose type is "string"; another format name ends up in the description.
constexpr std::array<std::string_view, 10> kSupportedFormats = {
    "date-time", "time", "date", "duration", "email", "hostname", "uri", "ipv4", "ipv6", "uuid",
};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& set, std::string_view word) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

// A JSON value that can be edited: scalars keep their text, objects their member order.
struct Value {
  // Declared here and defaulted below the class: clang, checking std::pair's default
  // constructor inside the class, would otherwise need Value complete.
  Value();

  json::Kind kind = json::Kind::kNull;
  // For a string this includes the quotes and escapes, so Write can emit it unchanged.
  std::string scalar;  // raw text of a scalar
  // A vector keeps the source order. A repeated key stays repeated: Find sees the first one, Erase
  // removes them all.
  std::vector<std::pair<std::string, Value>> members;
  std::vector<Value> items;

  // Copies the whole subtree, keys and scalar text included, so the result does not depend on the
  // document it was read from.
  static Value From(json::View v) {
    Value out;
    out.kind = v.kind();
    if (v.IsObject()) {
      for (json::View m : v) out.members.emplace_back(m.key(), From(m));
    } else if (v.IsArray()) {
      for (json::View i : v) out.items.push_back(From(i));
    } else {
      out.scalar = std::string(v.RawJSON());
    }
    return out;
  }
  static Value Bool(bool b) {
    Value out;
    out.kind = b ? json::Kind::kTrue : json::Kind::kFalse;
    out.scalar = b ? "true" : "false";
    return out;
  }
  static Value Object() {
    Value out;
    out.kind = json::Kind::kObject;
    return out;
  }

  // The pointer goes into `members`, so a Put that appends or an Erase can invalidate it.
  Value* Find(std::string_view key) {
    for (auto& [k, v] : members) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  void Erase(std::string_view key) {
    std::erase_if(members, [key](const auto& m) { return m.first == key; });
  }
  // An existing key keeps its position; a new one goes to the end.
  void Put(std::string_view key, Value v) {
    if (Value* existing = Find(key)) {
      *existing = std::move(v);
    } else {
      members.emplace_back(std::string(key), std::move(v));
    }
  }
  bool IsObject() const { return kind == json::Kind::kObject; }
  // False for a missing key, a value that is no array, and an empty array alike.
  bool HasItems(std::string_view key) {
    Value* v = Find(key);
    return v != nullptr && v->kind == json::Kind::kArray && !v->items.empty();
  }
  std::string Text() const {  // a string's unescaped text
    return json::Document::Parse(scalar).root().String();
  }

  void Write(std::string& out) const {
    if (kind == json::Kind::kObject) {
      out += '{';
      for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        json::AppendString(out, members[i].first);
        out += ':';
        members[i].second.Write(out);
      }
      out += '}';
    } else if (kind == json::Kind::kArray) {
      out += '[';
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        items[i].Write(out);
      }
      out += ']';
    } else {
      out += scalar;
    }
  }
};

Value::Value() = default;

// A number as a 64-bit float's shortest text ("1.50" reads 1.5); in a container, in the JSON
// form, at the top level in the plain one.
Value Normalized(Value v, bool top) {
  if (v.kind == json::Kind::kNumber) {
    // A number that does not read as a double keeps its original text.
    if (auto d = json::Document::Parse(v.scalar).root().Double()) {
      v.scalar = top ? base::FormatFloatG(*d) : base::FormatJsonFloat(*d);
    }
  }
  for (auto& [key, member] : v.members) member = Normalized(std::move(member), false);
  for (Value& item : v.items) item = Normalized(std::move(item), false);
  return v;
}

// A removed keyword's value as prose: strings without quotes, containers as JSON.
std::string ExtraText(const Value& v) {
  if (v.kind == json::Kind::kString) return v.Text();
  std::string out;
  Normalized(v, true).Write(out);
  return out;
}

void Transform(Value& node);

void TransformMember(Value& node, std::string_view key) {
  if (Value* v = node.Find(key)) Transform(*v);
}

void Transform(Value& node) {
  if (!node.IsObject()) return;  // boolean schemas and anything else stay as they are
  if (Value* ref = node.Find("$ref")) {
    // Copied first, because clearing the members destroys the value `ref` points to.
    Value keep = *ref;
    node.members.clear();
    node.Put("$ref", std::move(keep));
    return;
  }
  std::vector<std::pair<std::string, Value>> kept;
  // Collects the unsupported members in `kept`; erase returns the next position, so the iterator
  // moves on by itself only for members that stay.
  for (auto it = node.members.begin(); it != node.members.end();) {
    if (Contains(kSupportedKeywords, it->first)) {
      ++it;
      continue;
    }
    kept.push_back(std::move(*it));
    it = node.members.erase(it);
  }
  if (Value* defs = node.Find("$defs"); defs != nullptr && defs->IsObject()) {
    for (auto& [name, def] : defs->members) Transform(def);
  }
  // A non-empty "anyOf" wins and "oneOf" is then dropped. The argument is a full copy made before
  // Put runs, so growing `members` cannot disturb it.
  if (node.HasItems("oneOf") && !node.HasItems("anyOf")) node.Put("anyOf", *node.Find("oneOf"));
  node.Erase("oneOf");
  if (Value* any = node.Find("anyOf"); any != nullptr && any->kind == json::Kind::kArray) {
    for (Value& entry : any->items) Transform(entry);
    // An alternative reduced to {} accepts anything and would make the others pointless. This must
    // precede the `typed` test: when no alternative is left, "anyOf" no longer counts there.
    std::erase_if(any->items, [](const Value& v) { return v.IsObject() && v.members.empty(); });
  }
  if (Value* all = node.Find("allOf"); all != nullptr && all->kind == json::Kind::kArray) {
    // Unlike in "anyOf", entries that became {} stay in the list.
    for (Value& entry : all->items) Transform(entry);
  }

  bool typed = node.Find("type") != nullptr || node.HasItems("anyOf") || node.HasItems("allOf") ||
               node.Find("enum") != nullptr || node.Find("const") != nullptr;
  // The collected keywords and the description go too: {"description":"x","minimum":3} has no
  // type, so it becomes {}.
  if (!typed) {
    // Nothing the service can check remains: the node becomes the empty schema.
    node.members.clear();
    return;
  }
  Value* type_value = node.Find("type");
  // A list such as ["string","null"] gives an empty `type`, so none of the branches below applies,
  // but the note is still written.
  std::string type =
      type_value != nullptr && type_value->kind == json::Kind::kString ? type_value->Text() : "";
  if (type == "array") {
    TransformMember(node, "items");
    if (Value* min = node.Find("minItems")) {
      auto n = json::Document::Parse(min->scalar).root().Double();
      // 0 and 1 stay as a keyword; 2 and above become prose. The value is copied into `kept`
      // before Erase invalidates `min`.
      if (n && *n > 1) {
        kept.emplace_back("minItems", *min);
        node.Erase("minItems");
      }
    }
  } else if (type == "object") {
    if (Value* props = node.Find("properties")) {
      for (auto& [name, prop] : props->members) Transform(prop);
      // Replaces whatever "additionalProperties" held, without a note. `props` must not be used
      // after this, since Put may move the members.
      node.Put("additionalProperties", Value::Bool(false));
    } else if (node.Find("additionalProperties") != nullptr) {
      // Without "properties" the object is a map: its value schema is reduced and the object stays
      // open.
      TransformMember(node, "additionalProperties");
    } else {
      // An object that names neither becomes a closed one with no properties.
      node.Put("properties", Value::Object());
      node.Put("additionalProperties", Value::Bool(false));
    }
  } else if (type == "string") {
    if (Value* format = node.Find("format");
        format != nullptr && !Contains(kSupportedFormats, format->Text())) {
      kept.emplace_back("format", *format);
      node.Erase("format");
    }
  }
  if (kept.empty()) return;
  // Sorting makes the note independent of the source order and puts the late "minItems" or
  // "format" in its place. Equal keys keep their order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // For a "maximum" of 120 and a "minimum" of 0 the note reads {maximum: 120, minimum: 0}.
  std::string note = "{";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) note += ", ";
    note += kept[i].first + ": " + ExtraText(kept[i].second);
  }
  note += '}';
  Value description;
  description.kind = json::Kind::kString;
  // An empty description is none: the note stands alone.
  if (Value* existing = node.Find("description");
      existing != nullptr && existing->kind == json::Kind::kString && !existing->Text().empty()) {
    // "Age" with that note becomes "Age", a blank line, then the note. A description that is no
    // string is replaced.
    note = existing->Text() + "\n\n" + note;
  }
  json::AppendString(description.scalar, note, /*escape_html=*/false);
  node.Put("description", std::move(description));
}

}  // namespace

base::Result<std::string> ReduceSchema(std::string_view schema_json) {
  // Checked up front, since the tree is built below without any error path. A schema that is just
  // true or false passes through unchanged.
  if (auto s = json::Validate(schema_json); !s) {
    return base::Fail("quorvelid: failed to marshal JSON schema: " + s.error().message());
  }
  json::Document doc = json::Document::Parse(std::string(schema_json));
  Value root = Value::From(doc.root());
  Transform(root);
  std::string out;
  root.Write(out);
  return out;
}

base::Result<std::string> StructuredOutputText(std::string_view message_json) {
  json::Document doc = json::Document::Parse(std::string(message_json));
  for (json::View block : doc.root().Get("content")) {
    // The first text block decides, even when its text is empty; blocks of other types before it
    // are skipped. The result is unescaped, ready to be parsed as JSON itself.
    if (block.Get("type").String() == "text") return block.Get("text").String();
  }
  return base::Fail(
      "quorvelid: failed to parse structured output: no text content block found in response");
}

}  // namespace kiv::sdk::messages
