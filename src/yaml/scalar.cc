#include "yaml/scalar.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace kiv::yaml {
namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int DigitValue(char c) {
  if (IsDecimalDigit(c)) return c - '0';
  char lower = static_cast<char>(c | 0x20);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return 99;
}

// The digits of `s` in `base` without their underscores, which may stand only between digits or,
// with `prefixed`, right after the prefix; nothing when `s` is not such a run of digits.
std::optional<std::string> Digits(std::string_view s, int base, bool prefixed) {
  std::string out;
  out.reserve(s.size());
  bool underscore_ok = prefixed;
  bool last_underscore = false;
  for (char c : s) {
    if (c == '_') {
      if (!underscore_ok) return std::nullopt;
      underscore_ok = false;
      last_underscore = true;
      continue;
    }
    if (DigitValue(c) >= base) return std::nullopt;
    out.push_back(c);
    underscore_ok = true;
    last_underscore = false;
  }
  if (out.empty() || last_underscore) return std::nullopt;
  return out;
}

// The same number in hexadecimal digits, for digits of base 2 or 8, so that strtod can round it.
std::string ToHex(std::string_view digits, int base) {
  static constexpr char kHex[] = "0123456789abcdef";
  int bits = base == 2 ? 1 : 3;
  size_t total = digits.size() * static_cast<size_t>(bits);
  std::string out;
  out.reserve(total / 4 + 1);
  uint32_t acc = 0;
  // Leading zero bits make the first hexadecimal digit whole.
  int held = static_cast<int>((4 - total % 4) % 4);
  for (char c : digits) {
    acc = acc << bits | static_cast<uint32_t>(c - '0');
    held += bits;
    while (held >= 4) {
      held -= 4;
      out.push_back(kHex[(acc >> held) & 15]);
    }
  }
  return out;
}

// A whole number beyond 64 bits: the nearest double (infinity past the largest).
double Nearest(const std::string& digits, int base) {
  if (base == 10) return std::strtod(digits.c_str(), nullptr);
  std::string hex = "0x" + (base == 16 ? digits : ToHex(digits, base));
  return std::strtod(hex.c_str(), nullptr);
}

std::optional<json::Value> WholeNumber(std::string_view s, PlainRules rules) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    char mark = static_cast<char>(s[1] | 0x20);
    base = mark == 'x' ? 16 : mark == 'o' ? 8 : mark == 'b' ? 2 : 10;
    if (base != 10) {
      s.remove_prefix(2);
      prefixed = true;
    } else if (rules == PlainRules::kFlagValue) {
      base = 8;
      s.remove_prefix(1);
      prefixed = true;
    }
  }
  std::optional<std::string> digits = Digits(s, base, prefixed);
  if (!digits) return std::nullopt;
  uint64_t n = 0;
  for (char c : *digits) {
    auto d = static_cast<uint64_t>(DigitValue(c));
    if (n > (UINT64_MAX - d) / static_cast<uint64_t>(base)) {
      double d_value = Nearest(*digits, base);
      return json::Value(negative ? -d_value : d_value);
    }
    n = n * static_cast<uint64_t>(base) + d;
  }
  constexpr uint64_t kInt64Max = static_cast<uint64_t>(INT64_MAX);
  if (!negative) {
    if (n <= kInt64Max) return json::Value(static_cast<int64_t>(n));
    return json::Value(json::Number::Uint(n));
  }
  if (n <= kInt64Max + 1) return json::Value(static_cast<int64_t>(0 - n));
  return json::Value(-static_cast<double>(n));
}

// [sign] digits ["." digits] [exponent] with a digit somewhere before the exponent; the "." is
// optional unless `point_required`.
bool IsDecimalForm(std::string_view s, bool point_required) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && IsDecimalDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDecimalDigit(s[i])) ++i, ++digits;
  } else if (point_required) {
    return false;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < s.size() && IsDecimalDigit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

// YAML 1.2's core float: [sign] (digits ["." digits] | "." digits) [exponent].
bool IsCoreFloat(std::string_view s) { return IsDecimalForm(s, /*point_required=*/false); }

// A flag value's decimal: [sign] digits "." digits [exponent], with exactly one "." and a digit
// somewhere before the exponent.
bool IsFlagDecimal(std::string_view s) { return IsDecimalForm(s, /*point_required=*/true); }

// `s` without the underscores that stand between two digits; nothing when another is left.
std::optional<std::string> WithoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '_') {
      out.push_back(s[i]);
    } else if (i == 0 || i + 1 == s.size() || !IsDecimalDigit(s[i - 1]) ||
               !IsDecimalDigit(s[i + 1])) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

json::Value ResolvePlain(std::string_view s, PlainRules rules) {
  if (s == "true" || s == "True" || s == "TRUE") return json::Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return json::Value(false);
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") {
    return json::Value(HUGE_VAL);
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return json::Value(-HUGE_VAL);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return json::Value(std::nan(""));
  char c = s.empty() ? ' ' : s[0];
  if (!IsDecimalDigit(c) && c != '-' && c != '+' && c != '.') return json::Value(std::string(s));
  if (std::optional<json::Value> n = WholeNumber(s, rules)) return std::move(*n);
  if (rules == PlainRules::kDeclaration) {
    if (IsCoreFloat(s)) return json::Value(std::strtod(std::string(s).c_str(), nullptr));
  } else if (std::optional<std::string> plain = WithoutUnderscores(s)) {
    if (IsFlagDecimal(*plain)) return json::Value(std::strtod(plain->c_str(), nullptr));
  }
  return json::Value(std::string(s));
}

json::Value ResolveScalar(const Event& scalar, PlainRules rules) {
  return ResolvePlain(scalar.text, scalar.json_number ? PlainRules::kDeclaration : rules);
}

}  // namespace kiv::yaml
