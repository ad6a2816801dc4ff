// ASCII text helpers: case folding for names defined as case-insensitive ASCII, and trimming.
#ifndef KIV_BASE_ASCII_H_
#define KIV_BASE_ASCII_H_

#include <string>
#include <string_view>

namespace base {

// `s` with A-Z lowered; every other byte, UTF-8 included, left as it is.
inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The white space trimmed from both ends of values read from files, variables and headers.
inline constexpr std::string_view kAsciiSpace = " \t\r\n\v\f";

// `s` without leading and trailing ASCII white space.
inline std::string_view TrimSpace(std::string_view s) {
  size_t b = s.find_first_not_of(kAsciiSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kAsciiSpace) - b + 1);
}

}  // namespace base

#endif  // KIV_BASE_ASCII_H_
