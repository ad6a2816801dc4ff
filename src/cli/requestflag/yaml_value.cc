/*
 * Converts between YAML text and flag values. For reading, the YAML reader drives FlagTraits,
 * which checks each node's shape against the target and builds the value, with depth 0 as the root
 * and depth 1 as its direct children. A document source goes through the same traits wrapped in a
 * packing layer. For writing, a recursive walk emits flow syntax on one line and quotes the texts
 * that would not read back as the same string.
 */
#include "cli/requestflag/yaml_value.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include <kiv/base/float_format.h>
#include <kiv/json/packed_traits.h>
#include <kiv/json/writer.h>

#include "yaml/document.h"
#include "yaml/scalar.h"
#include "yaml/text.h"

namespace kiv::requestflag {
namespace {

// Builds flag values from the reader's events: nested nulls are explicit, and the shape the
// flag asks for is checked where the node begins, so that the error names its line.
class FlagTraits {
 public:
  using Value = json::Value;

  explicit FlagTraits(YamlTarget target) : target_(target) {}

  // The target changes how the same word is read. For kTextList, the items of [1, true, ~] become
  // the texts "1", "true" and "", because an item's spelling is kept without resolving it. For
  // other targets they resolve to a number, a boolean and an explicit null.
  Value Scalar(const yaml::Event& e, int depth) const {
    bool null = e.resolve && yaml::IsNullWord(e.text);
    // At the root, a null is an explicit null for kAny and none for every other target.
    if (depth == 0 && null) return target_ == YamlTarget::kAny ? Value(nullptr) : Value();
    if (depth == 1 && target_ == YamlTarget::kTextList) {
      return null ? Value(std::string()) : Value(std::string(e.text));
    }
    if (null) return Value(nullptr);
    if (!e.resolve) return Value(std::string(e.text));
    return yaml::ResolveScalar(e, yaml::PlainRules::kFlagValue);
  }
  Value Mapping(int /*depth*/) const { return Value(Object{}); }
  Value Sequence(int /*depth*/) const { return Value(List{}); }
  void Append(Value& sequence, Value item) const { sequence.AsList().push_back(std::move(item)); }
  // False means that the key was already present; the first value then stays in place.
  bool Insert(Value& mapping, std::string& key, Value&& value) const {
    return mapping.AsObject().try_emplace(std::move(key), std::move(value)).second;
  }

  // Only the root and its direct children are constrained, so anything nested deeper passes. For
  // kObject and kAnyList the children are free as well.
  base::Status Check(const yaml::Node& node, int depth) const {
    if (target_ == YamlTarget::kAny || depth > 1) return {};
    // A null word passes wherever a shape is demanded, as it stands for an absent value. A scalar
    // that is not to be resolved gets no such pass, even if its text is null.
    if (node.kind == yaml::NodeKind::kScalar && node.resolve && yaml::IsNullWord(node.text)) {
      return {};
    }
    if (depth == 0) {
      if (target_ == YamlTarget::kObject) {
        if (node.kind != yaml::NodeKind::kMapping) return Mismatch(node, "an object");
        return {};
      }
      if (node.kind != yaml::NodeKind::kSequence) {
        return Mismatch(node, target_ == YamlTarget::kTextList     ? "a list of strings"
                              : target_ == YamlTarget::kObjectList ? "a list of objects"
                                                                   : "a list");
      }
      return {};
    }
    if (target_ == YamlTarget::kTextList && node.kind != yaml::NodeKind::kScalar) {
      return Mismatch(node, "a string");
    }
    if (target_ == YamlTarget::kObjectList && node.kind != yaml::NodeKind::kMapping) {
      return Mismatch(node, "an object");
    }
    return {};
  }

 private:
  // For a kObject target, the text 5 gives: expected an object, got `5`.
  static base::Status Mismatch(const yaml::Node& node, std::string_view want) {
    std::string got = node.kind == yaml::NodeKind::kMapping    ? "an object"
                      : node.kind == yaml::NodeKind::kSequence ? "a list"
                                                               : "`" + std::string(node.text) + "`";
    return base::Fail(yaml::ErrorAt(node.mark, "expected " + std::string(want) + ", got " + got));
  }

  YamlTarget target_;
};

// A text that would read back as something else, or that breaks flow syntax, is quoted.
bool NeedsQuotes(const std::string& s) {
  if (s.empty()) return true;
  if (s == "null" || s == "Null" || s == "NULL" || s == "~") return true;
  // Resolving the text by the reader's own rules catches words such as 12 or true, which would
  // come back as a number or a boolean.
  if (!yaml::ResolvePlain(s, yaml::PlainRules::kFlagValue).IsString()) return true;
  // YAML 1.1 readers take these words as booleans.
  if (s == "yes" || s == "no" || s == "on" || s == "off" || s == "y" || s == "n") return true;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  // Stricter than YAML requires: a text that opens with an indicator is quoted even where the
  // plain form would be legal, as in -x.
  if (kIndicators.find(s[0]) != std::string_view::npos) return true;
  // Plain scalars lose their outer spaces when read, so such a text keeps them only in quotes.
  if (s.front() == ' ' || s.back() == ' ') return true;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return true;
    // A colon ends a key only before a space or at the end: a:b stays plain, while "a: b" is
    // quoted.
    if (c == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) return true;
    if (c == '#' && i > 0 && s[i - 1] == ' ') return true;
  }
  return false;
}

void AppendFlow(std::string& out, const Value& v) {
  if (v.IsNull()) {
    out += "null";
  } else if (v.IsBool()) {
    out += v.AsBool() ? "true" : "false";
  } else if (v.IsInt()) {
    out += std::to_string(v.AsInt());
  } else if (v.IsDouble()) {
    double d = v.AsDouble();
    if (std::isnan(d))
      out += ".nan";
    else if (std::isinf(d))
      out += d > 0 ? ".inf" : "-.inf";
    else
      out += base::FormatFloatG(d);
  } else if (v.IsNumber()) {
    out += std::to_string(v.AsNumber().u());  // a whole number above 2^63-1
  } else if (v.IsString()) {
    if (NeedsQuotes(v.AsString())) {
      // A JSON string literal also reads as a YAML double-quoted scalar, so the JSON escaping
      // serves here.
      json::AppendString(out, v.AsString(), false);
    } else {
      out += v.AsString();
    }
  } else if (v.IsList()) {
    out += '[';
    bool first = true;
    for (const Value& item : v.AsList()) {
      if (!first) out += ", ";
      first = false;
      AppendFlow(out, item);
    }
    out += ']';
  } else {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v.AsObject()) {
      if (!first) out += ", ";
      first = false;
      // Wrapping the key in a Value gives it the same quoting as a text, so a key spelled true
      // stays a string.
      AppendFlow(out, Value(key));
      out += ": ";
      AppendFlow(out, item);
    }
    out += '}';
  }
}

}  // namespace

base::Result<Value> DecodeYaml(std::string_view text, YamlTarget target, YamlSource source) {
  // The document view may point into this buffer, so the buffer has to live until reading is done.
  std::string converted;
  KIV_ASSIGN_OR_RETURN(std::string_view document,
                       yaml::ReaderText(text, source == YamlSource::kDocument, converted));
  FlagTraits traits(target);
  base::Result<yaml::Document<Value>> read = yaml::Document<Value>();
  if (source == YamlSource::kDocument) {
    // A document may be large: below its root it is packed rather than a tree.
    json::PackingTraits<FlagTraits> packing(traits);
    read = yaml::ReadDocument(document, packing);
  } else {
    read = yaml::ReadDocument(document, traits);
  }
  if (!read) return base::Fail(std::move(read).error());
  // A read failure is reported first; a second document is refused only once the reading itself
  // has succeeded.
  if (read->count > 1) return base::Fail(yaml::SecondDocument(read->second));
  return std::move(read->value);
}

std::string ToYamlFlow(const Value& value) {
  std::string out;
  AppendFlow(out, value);
  out += '\n';
  return out;
}

}  // namespace kiv::requestflag
