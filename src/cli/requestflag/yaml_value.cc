#include "cli/requestflag/yaml_value.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/float_format.h"
#include "cli/requestflag/scalar.h"
#include "json/writer.h"
#include "yaml/document.h"
#include "yaml/text.h"

namespace kiv::requestflag {
namespace {

bool IsFloatSyntax(const std::string& s) {
  // [sign] digits "." digits [e [sign] digits], with exactly one "." and at least one digit.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i >= s.size() || s[i] != '.') return false;
  ++i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Resolves a plain (unquoted, untagged) scalar.
Value ResolvePlain(const std::string& s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") {
    return HUGE_VAL;
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -HUGE_VAL;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::nan("");
  if (s.empty()) return s;
  char c = s[0];
  if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.')) return s;
  std::string plain;
  for (char ch : s) {
    if (ch != '_') plain += ch;
  }
  if (auto i = ParseInt(plain))
    return *i;
  else if (i.error().Is<OutOfRangeError>()) {
    // Too large for 64 bits: still a number.
    bool all_digits = true;
    for (size_t k = (plain[0] == '-' || plain[0] == '+') ? 1 : 0; k < plain.size(); ++k) {
      all_digits = all_digits && std::isdigit(static_cast<unsigned char>(plain[k]));
    }
    if (all_digits) return std::strtod(plain.c_str(), nullptr);
  }
  if (IsFloatSyntax(plain)) return std::strtod(plain.c_str(), nullptr);
  return s;
}

// Builds flag values from the reader's events: nested nulls are explicit, and the shape the
// flag asks for is checked where the node begins, so that the error names its line.
class FlagTraits {
 public:
  using Value = json::Value;

  explicit FlagTraits(YamlTarget target) : target_(target) {}

  Value Scalar(const yaml::Event& e, int depth) const {
    bool null = e.resolve && yaml::IsNullWord(e.text);
    if (depth == 0 && null) return target_ == YamlTarget::kAny ? Value(nullptr) : Value();
    if (depth == 1 && target_ == YamlTarget::kTextList) {
      return null ? Value(std::string()) : Value(std::string(e.text));
    }
    if (null) return Value(nullptr);
    if (!e.resolve) return Value(std::string(e.text));
    return ResolvePlain(std::string(e.text));
  }
  Value Mapping() const { return Value(Object{}); }
  Value Sequence() const { return Value(List{}); }
  void Append(Value& sequence, Value item) const { sequence.AsList().push_back(std::move(item)); }
  bool Insert(Value& mapping, std::string& key, Value&& value) const {
    return mapping.AsObject().try_emplace(std::move(key), std::move(value)).second;
  }

  base::Status Check(const yaml::Node& node, int depth) const {
    if (target_ == YamlTarget::kAny || depth > 1) return {};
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
  if (!ResolvePlain(s).IsString()) return true;
  if (s == "yes" || s == "no" || s == "on" || s == "off" || s == "y" || s == "n") return true;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(s[0]) != std::string_view::npos) return true;
  if (s.front() == ' ' || s.back() == ' ') return true;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return true;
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
  } else if (v.IsString()) {
    if (NeedsQuotes(v.AsString())) {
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
      AppendFlow(out, Value(key));
      out += ": ";
      AppendFlow(out, item);
    }
    out += '}';
  }
}

}  // namespace

base::Result<Value> DecodeYaml(std::string_view text, YamlTarget target, YamlSource source) {
  std::string converted;
  KIV_ASSIGN_OR_RETURN(std::string_view document,
                       yaml::ReaderText(text, source == YamlSource::kDocument, converted));
  FlagTraits traits(target);
  KIV_ASSIGN_OR_RETURN(auto read, yaml::ReadDocument(document, traits));
  if (read.count > 1) return base::Fail(yaml::SecondDocument(read.second));
  return std::move(read.value);
}

std::string ToYamlFlow(const Value& value) {
  std::string out;
  AppendFlow(out, value);
  out += '\n';
  return out;
}

}  // namespace kiv::requestflag
