/*
 * Parses a media type and its parameters in one pass over a shrinking string_view: the helpers cut
 * what they read off the front, so the next step starts where the last one stopped. Plain
 * parameters go straight into the result, while names holding a star are gathered as pieces and
 * resolved after the loop, when the order they came in no longer matters. Bad syntax fails the
 * whole parse, but an encoded value that cannot be decoded is dropped or cut short without an
 * error.
 */
#include "cli/output/media_type.h"

#include <cctype>
#include <optional>
#include <set>

#include <kiv/base/ascii.h>

namespace kiv::cli::output {
namespace {

bool IsTSpecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

// Star, apostrophe and percent sign pass, so a key such as name*0* or an unquoted value such as
// utf-8''%e2%82%ac is one token. Bytes from 0x7F up do not pass.
bool IsTokenChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && !IsTSpecial(c);
}

void SkipSpace(std::string_view& s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
}

std::string_view ConsumeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A token or a quoted string. In a quoted string a backslash escapes only a special character;
// before anything else it stays, as file names from some senders hold backslashes.
std::optional<std::string> ConsumeValue(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s.front() != '"') {
    std::string_view token = ConsumeToken(s);
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\' && i + 1 < s.size() && IsTSpecial(s[i + 1])) {
      out += s[++i];
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    out += c;
  }
  return std::nullopt;  // no closing quote
}

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must be there: a text of just "%4" fails, as 0 + 2 >= 2, while "%41" passes and
    // gives 4 * 16 + 1 = 65, an A.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = base::HexDigitValue(s[i + 1]), lo = base::HexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// charset'language'percent-encoded; only US-ASCII and UTF-8 are understood.
std::optional<std::string> DecodeExtended(std::string_view v) {
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string charset = base::AsciiLower(v.substr(0, q1));
  if (charset != "us-ascii" && charset != "utf-8") return std::nullopt;
  return PercentDecode(v.substr(q2 + 1));
}

}  // namespace

base::Result<MediaType> ParseMediaType(std::string_view text) {
  std::string_view s = text;
  SkipSpace(s);
  size_t semi = s.find(';');
  std::string_view base_part = s.substr(0, semi);
  while (!base_part.empty() && std::isspace(static_cast<unsigned char>(base_part.back()))) {
    base_part.remove_suffix(1);
  }
  MediaType media;
  {
    std::string_view b = base_part;
    std::string_view major = ConsumeToken(b);
    if (major.empty()) return base::Fail("mime: no media type");
    if (!b.empty()) {
      if (b.front() != '/') return base::Fail("mime: expected slash after first token");
      b.remove_prefix(1);
      std::string_view minor = ConsumeToken(b);
      if (minor.empty() || !b.empty()) return base::Fail("mime: expected token after slash");
    }
    media.type = base::AsciiLower(base_part);
  }
  // The semicolon stays in front, as the loop expects one before each parameter.
  s = semi == std::string_view::npos ? std::string_view() : s.substr(semi);

  // Plain values, and the pieces of continued or encoded ones by their base name.
  std::map<std::string, std::map<std::string, std::string>> continued;
  std::set<std::string> seen;
  while (true) {
    SkipSpace(s);
    if (s.empty()) break;
    if (s.front() != ';') return base::Fail("mime: invalid media parameter");
    s.remove_prefix(1);
    SkipSpace(s);
    if (s.empty()) break;  // a trailing semicolon
    std::string key = base::AsciiLower(ConsumeToken(s));
    SkipSpace(s);
    if (key.empty() || s.empty() || s.front() != '=') {
      return base::Fail("mime: invalid media parameter");
    }
    s.remove_prefix(1);
    SkipSpace(s);
    std::optional<std::string> value = ConsumeValue(s);
    if (!value) return base::Fail("mime: invalid media parameter");
    // Compared with its star suffix, so filename and filename* may both appear, but either one
    // twice fails the parse.
    if (!seen.insert(key).second) return base::Fail("mime: duplicate parameter name");
    size_t star = key.find('*');
    if (star == std::string::npos) {
      media.params[key] = *value;
    } else {
      continued[key.substr(0, star)][key.substr(star)] = *value;
    }
  }

  for (auto& [name, pieces] : continued) {
    // "name*": one encoded value.
    if (auto it = pieces.find("*"); it != pieces.end()) {
      // Runs after the plain values are stored, so a decoded filename* replaces filename; if
      // decoding fails, the plain value stays. Numbered pieces of the same name are then ignored.
      if (auto decoded = DecodeExtended(it->second)) media.params[name] = *decoded;
      continue;
    }
    // "name*0", "name*1*", ...: joined in order until one is missing.
    std::string joined;
    bool any = false;
    for (int n = 0;; ++n) {
      std::string index = "*" + std::to_string(n);
      if (auto plain = pieces.find(index); plain != pieces.end()) {
        joined += plain->second;
      } else if (auto encoded = pieces.find(index + "*"); encoded != pieces.end()) {
        // Only piece 0 is read with a charset prefix: *0*=utf-8''a%20 and *1=b join to "a b".
        std::optional<std::string> part =
            n == 0 ? DecodeExtended(encoded->second) : PercentDecode(encoded->second);
        // Pieces joined so far are kept; when piece 0 itself fails, `any` is still false and no
        // parameter is set.
        if (!part) break;
        joined += *part;
      } else {
        break;
      }
      any = true;
    }
    if (any) media.params[name] = joined;
  }
  return media;
}

}  // namespace kiv::cli::output
