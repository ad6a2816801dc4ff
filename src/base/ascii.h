// Text helpers: case folding for names defined as case-insensitive ASCII, trimming, replacing.
#ifndef KIV_BASE_ASCII_H_
#define KIV_BASE_ASCII_H_

#include <string>
#include <string_view>

namespace kiv::base {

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
