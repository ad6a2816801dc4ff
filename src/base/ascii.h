// Text helpers for names and values defined over ASCII: character classes, case folding,
// trimming, replacing. Every byte outside ASCII, UTF-8 included, is left as it is and belongs to
// no class.
#ifndef KIV_BASE_ASCII_H_
#define KIV_BASE_ASCII_H_

#include <string>
#include <string_view>

namespace kiv::base {

// The white space trimmed from both ends of values read from files, variables and headers.
inline constexpr std::string_view kAsciiSpace = " \t\r\n\v\f";

constexpr bool IsAsciiSpace(char c) { return kAsciiSpace.find(c) != std::string_view::npos; }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The value of a hexadecimal digit, -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool IsAsciiAlnum(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char ToAsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ToAsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `s` with A-Z lowered (AsciiLower) or a-z raised (AsciiUpper).
inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToAsciiLower(c);
  return out;
}
inline std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToAsciiUpper(c);
  return out;
}

// True when `a` and `b` are the same text but for the case of ASCII letters.
constexpr bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToAsciiLower(a[i]) != ToAsciiLower(b[i])) return false;
  }
  return true;
}

// `s` without the leading (TrimLeft), trailing (TrimRight) or both (Trim) bytes that are in
// `chars`.
constexpr std::string_view TrimLeft(std::string_view s, std::string_view chars = kAsciiSpace) {
  size_t b = s.find_first_not_of(chars);
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}
constexpr std::string_view TrimRight(std::string_view s, std::string_view chars = kAsciiSpace) {
  size_t e = s.find_last_not_of(chars);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}
constexpr std::string_view Trim(std::string_view s, std::string_view chars) {
  return TrimRight(TrimLeft(s, chars), chars);
}

// `s` without leading and trailing ASCII white space.
constexpr std::string_view TrimSpace(std::string_view s) { return Trim(s, kAsciiSpace); }

// True when `s` holds nothing but ASCII white space (or nothing).
constexpr bool IsAsciiBlank(std::string_view s) { return TrimSpace(s).empty(); }

// `text` with every occurrence of `from` (not empty) replaced by `to`, left to right.
inline std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace kiv::base

#endif  // KIV_BASE_ASCII_H_
