/*
 * Turns flag text into booleans and signed 64-bit integers, with failures worded in the strconv
 * style. ParseInt strips a sign and a base prefix, folds the digits into an unsigned accumulator,
 * and judges underscores and range only after the last character. Text that is both malformed and
 * too large is therefore reported as malformed, and just the range failure carries an
 * OutOfRangeError payload.
 */
#include "cli/requestflag/scalar.h"

#include <memory>
#include <string>

namespace kiv::requestflag {
namespace {

base::Error SyntaxError(std::string_view s, std::string_view fn) {
  return base::Error("strconv." + std::string(fn) + ": parsing \"" + std::string(s) +
                     "\": invalid syntax");
}

// Underscores may only separate digits, or follow a base prefix.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char b = static_cast<char>(s[1] | 0x20);
    hex = b == 'x';
    if (b == 'x' || b == 'o' || b == 'b') {
      // The prefix counts as a digit, so an underscore may follow it: 0x_1F passes, while 1__0 and
      // 1_ fail.
      i = 2;
      saw = '0';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    char lower = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && lower >= 'a' && lower <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

base::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return base::Fail(SyntaxError(s, "ParseBool"));
}

base::Result<int64_t> ParseInt(std::string_view input) {
  std::string_view s = input;
  if (s.empty()) return base::Fail(SyntaxError(input, "ParseInt"));
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  // The three-character minimum sends a bare 0x to the octal branch, where x is no valid digit. A
  // lone 0 stays decimal, and 017 is octal 15.
  if (s.size() >= 1 && s[0] == '0') {
    if (s.size() >= 3 && (s[1] | 0x20) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && (s[1] | 0x20) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 2) {
      base = 8;
      s.remove_prefix(1);
    }
    prefixed = base != 10;
  }
  if (s.empty()) return base::Fail(SyntaxError(input, "ParseInt"));
  uint64_t n = 0;
  bool overflow = false;
  bool underscores = false;
  for (char c : s) {
    int d;
    char lower = static_cast<char>(c | 0x20);
    if (c == '_' && prefixed) {
      underscores = true;
      continue;
    } else if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (lower >= 'a' && lower <= 'z') {
      d = lower - 'a' + 10;
    } else {
      return base::Fail(SyntaxError(input, "ParseInt"));
    }
    if (d >= base) return base::Fail(SyntaxError(input, "ParseInt"));
    // Dividing tests n * base + d before it can wrap. The loop goes on after an overflow so that a
    // later bad character still gives a syntax error.
    if (n > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      overflow = true;
      n = UINT64_MAX;
    } else if (!overflow) {
      n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
  }
  // The check needs the whole input, because the prefix already stripped from s decides where an
  // underscore may stand.
  if (underscores && !UnderscoresOk(input)) return base::Fail(SyntaxError(input, "ParseInt"));
  // The negative side reaches one further: -9223372036854775808 is accepted, but the same digits
  // without the sign are out of range.
  const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  if (overflow || n > limit) {
    return base::Fail(
        base::Error("strconv.ParseInt: parsing \"" + std::string(input) + "\": value out of range",
                    std::make_shared<OutOfRangeError>()));
  }
  // Negating in unsigned arithmetic avoids signed overflow when n is 2^63.
  if (negative) return static_cast<int64_t>(~n + 1);
  return static_cast<int64_t>(n);
}

}  // namespace kiv::requestflag
