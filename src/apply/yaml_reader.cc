#include "apply/yaml_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "yaml/document.h"
#include "yaml/text.h"

namespace kiv::apply {
namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsFloatText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

Value Integer(std::string_view digits, bool negative, int base) {
  std::string text(digits);
  errno = 0;
  char* end = nullptr;
  unsigned long long u = std::strtoull(text.c_str(), &end, base);
  if (errno == 0 && *end == '\0') {
    if (!negative) {
      if (u <= static_cast<unsigned long long>(INT64_MAX)) return Value(static_cast<int64_t>(u));
      return Value(Number::Uint(u));
    }
    if (u <= static_cast<unsigned long long>(INT64_MAX) + 1) {
      return Value(static_cast<int64_t>(0 - u));
    }
  }
  // Beyond 64 bits: still a number, as near as a double comes.
  double d = base == 10 ? std::strtod(text.c_str(), nullptr) : std::ldexp(1.0, 64);
  return Value(negative ? -d : d);
}

Value ResolvePlain(const std::string& s) {
  if (yaml::IsNullWord(s)) return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") {
    return Value(HUGE_VAL);
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return Value(-HUGE_VAL);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value(std::nan(""));
  std::string_view t = s;
  bool negative = false;
  std::string_view body = t;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (AllDigits(body)) return Integer(body, negative, 10);
  if (t.starts_with("0x") && t.size() > 2 &&
      t.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
    return Integer(t.substr(2), false, 16);
  }
  if (t.starts_with("0o") && t.size() > 2 &&
      t.substr(2).find_first_not_of("01234567") == std::string_view::npos) {
    return Integer(t.substr(2), false, 8);
  }
  if (IsFloatText(t)) return Value(std::strtod(s.c_str(), nullptr));
  return Value(s);
}

// Declarations keep the scalar rules they were written under: YAML 1.2's core schema.
struct DeclarationTraits {
  using Value = json::Value;

  static Value Scalar(const yaml::Event& e, int /*depth*/) {
    std::string text(e.text);
    return e.resolve ? ResolvePlain(text) : Value(std::move(text));
  }
  static Value Mapping() { return Value(Object{}); }
  static Value Sequence() { return Value(List{}); }
  static void Append(Value& sequence, Value item) { sequence.AsList().push_back(std::move(item)); }
  static bool Insert(Value& mapping, std::string& key, Value&& value) {
    return mapping.AsObject().try_emplace(std::move(key), std::move(value)).second;
  }
  static base::Status Check(const yaml::Node& /*node*/, int /*depth*/) { return {}; }
};

base::Result<yaml::Document<Value>> Read(std::string_view text) {
  std::string converted;
  KIV_ASSIGN_OR_RETURN(std::string_view document, yaml::ReaderText(text, true, converted));
  DeclarationTraits traits;
  return yaml::ReadDocument(document, traits);
}

bool Blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

base::Result<Value> ParseYAML(std::string_view text) {
  if (Blank(text)) return Value();
  KIV_ASSIGN_OR_RETURN(auto read, Read(text));
  if (read.count > 1) return base::Fail(yaml::SecondDocument(read.second));
  return std::move(read.value);
}

base::Result<Object> ParseYAMLMap(std::string_view text, std::string_view label) {
  if (Blank(text)) return Object{};
  auto read = Read(text);
  if (!read) return base::Fail(base::Error::Wrap("parsing " + std::string(label), read.error()));
  if (read->count > 1) {
    return base::Fail(std::string(label) + " holds " + std::to_string(read->count) +
                      " YAML documents; declare one resource per file");
  }
  Value& v = read->value;
  if (!v.IsObject()) {
    return base::Fail("parsing " + std::string(label) + ": expected a mapping, got " +
                      std::string(KindName(v)));
  }
  return std::move(v.AsObject());
}

}  // namespace kiv::apply
