/*
 * Cuts a path into steps without evaluating it. NextStep picks the kind of step from the first
 * byte, a scanner finds where that step ends, and Finish checks what follows and splits off the
 * rest, so a caller loops by passing the rest back in. The scanners step over strings and escaped
 * characters, so separators and brackets inside them do not count. An empty optional means a
 * malformed path, which Eval turns into an empty result. The glob matcher for wildcard keys is
 * here as well.
 */
#include "kiv/json/path_parse.h"

#include <algorithm>
#include <cctype>

#include <kiv/json/writer.h>

namespace kiv::json::path_internal {
namespace {

// The scanners return this when the text runs out before the construct is closed, so test for it
// before doing arithmetic on an end.
constexpr size_t npos = std::string_view::npos;

bool IsSeparator(char c) { return c == '.' || c == '|'; }

// The end of the JSON string whose opening quote is at `at` (one past the closing quote).
size_t SkipString(std::string_view s, size_t at) {
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return npos;
}

// One past the bracket that closes the one at `at`; strings and escapes are skipped.
size_t SkipBalanced(std::string_view s, size_t at) {
  // One counter serves all three bracket kinds, so "[a)" counts as closed. NextStep therefore
  // compares the last byte with the opening one.
  int depth = 0;
  for (size_t i = at; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      size_t end = SkipString(s, i);
      if (end == npos) return npos;
      // The loop's own ++i then lands just after the closing quote.
      i = end - 1;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return npos;
}

// One past a JSON literal starting at `at`: a container, a string, a word or a number.
size_t SkipLiteral(std::string_view s, size_t at) {
  if (at >= s.size()) return npos;
  char c = s[at];
  if (c == '{' || c == '[') return SkipBalanced(s, at);
  if (c == '"') return SkipString(s, at);
  size_t i = at;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  // Takes any word; Eval checks the literal with Valid, so !maybe parses here but selects nothing
  // there.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
    return i;
  }
  if (c == '-') ++i;
  if (!digits()) return npos;
  // A dot belongs to the number only if a digit follows: !1.5 is one literal, while !1.x is the
  // literal 1 followed by the key x.
  if (i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') {
    ++i;
    digits();
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return npos;
  }
  return i;
}

// Finishes a step that ends at `end`: the separator, if any, must come right there.
std::optional<SplitPath> Finish(Step step, std::string_view path, size_t end) {
  if (end == npos || end > path.size()) return std::nullopt;
  SplitPath split;
  // The step as written, with escapes and markers kept; wildcard keys are matched against this
  // form. For "a.b" with end 1, text is "a", the separator '.' and rest "b".
  step.text = path.substr(0, end);
  split.step = std::move(step);
  if (end == path.size()) return split;
  // Nothing may trail a closed step: "[a]b" is malformed.
  if (!IsSeparator(path[end])) return std::nullopt;
  split.separator = path[end];
  split.rest = path.substr(end + 1);
  // "a." names nothing after the dot.
  if (split.rest.empty()) return std::nullopt;
  return split;
}

std::optional<SplitPath> KeyStep(std::string_view path) {
  Step step;
  size_t i = 0;
  for (; i < path.size() && !IsSeparator(path[i]); ++i) {
    char c = path[i];
    if (c == '\\') {
      if (++i == path.size()) return std::nullopt;  // a dangling backslash
      // An escaped character joins the key without setting wildcard, so a\*b is a plain key. For
      // a\.b.c the key is "a.b" and the rest is "c".
      step.key += path[i];
      continue;
    }
    if (c == '*' || c == '?') step.wildcard = true;
    step.key += c;
  }
  // An empty key has no path.
  if (i == 0) return std::nullopt;
  return Finish(std::move(step), path, i);
}

std::optional<SplitPath> ModifierStep(std::string_view path) {
  Step step;
  step.kind = StepKind::kModifier;
  size_t i = 1;
  while (i < path.size() && (std::isalnum(static_cast<unsigned char>(path[i])) || path[i] == '_'))
    ++i;
  if (i == 1) return std::nullopt;
  step.inner = path.substr(1, i - 1);
  if (i < path.size() && path[i] == ':') {
    // An argument opening with a bracket or quote runs to its matching close and may hold
    // separators. Any other ends at the first unescaped '.' or '|': @dig:a.b digs for a, then
    // applies b to the result.
    size_t start = ++i, end;
    if (i < path.size() && (path[i] == '{' || path[i] == '[' || path[i] == '"')) {
      end = SkipLiteral(path, i);
    } else {
      end = i;
      while (end < path.size() && !IsSeparator(path[end])) end += path[end] == '\\' ? 2 : 1;
      // A trailing backslash makes the loop jump two bytes, one past the end.
      end = std::min(end, path.size());
    }
    if (end == npos) return std::nullopt;
    step.arg = path.substr(start, end - start);
    i = end;
  }
  return Finish(std::move(step), path, i);
}

}  // namespace

std::optional<SplitPath> NextStep(std::string_view path) {
  if (path.empty()) return std::nullopt;
  Step step;
  switch (path[0]) {
    case '@':
      return ModifierStep(path);
    case '!': {
      step.kind = StepKind::kLiteral;
      size_t end = SkipLiteral(path, 1);
      if (end == npos) return std::nullopt;
      step.inner = path.substr(1, end - 1);
      return Finish(std::move(step), path, end);
    }
    case '[':
    case '{': {
      step.kind = path[0] == '[' ? StepKind::kArrayOfPaths : StepKind::kObjectOfPaths;
      size_t end = SkipBalanced(path, 0);
      if (end == npos || path[end - 1] != (path[0] == '[' ? ']' : '}')) return std::nullopt;
      // `end` is one past the closing bracket, so both brackets drop out: for "[a,b]" end is 5 and
      // inner is the 3 bytes "a,b".
      step.inner = path.substr(1, end - 2);
      return Finish(std::move(step), path, end);
    }
    case '#': {
      if (path.size() == 1 || IsSeparator(path[1])) {
        step.kind = StepKind::kCount;
        return Finish(std::move(step), path, 1);
      }
      // Any other text after '#' makes it an ordinary key, so "#abc" names the member "#abc".
      if (path[1] != '(') break;
      step.kind = StepKind::kQuery;
      size_t end = SkipBalanced(path, 1);
      if (end == npos || path[end - 1] != ')') return std::nullopt;
      // Drops "#(" and ")": for "#(x==1)" end is 7 and inner is the 4 bytes "x==1".
      step.inner = path.substr(2, end - 3);
      if (end < path.size() && path[end] == '#') {
        step.all = true;
        ++end;
      }
      return Finish(std::move(step), path, end);
    }
    default:
      break;
  }
  return KeyStep(path);
}

// Returns the first `sep` outside brackets and strings, or npos if there is none or a string is
// left open. In "[b,c],d" the comma at 5 is found, not the one at 2.
size_t FindTopLevel(std::string_view text, char sep) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == '"') {
      size_t end = SkipString(text, i);
      if (end == npos) return npos;
      i = end - 1;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == sep && depth == 0) {
      return i;
    }
  }
  return npos;
}

// Returns at least one piece and keeps empty ones, so "a,,b" gives three; Multipath skips the
// empty ones. The pieces are views into `text`.
std::vector<std::string_view> SplitTopLevel(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = FindTopLevel(text, sep);
    if (at == npos) {
      parts.push_back(text);
      return parts;
    }
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
}

namespace {

// Length of the UTF-8 character that starts with `lead` (1 for stray bytes).
size_t CharLength(unsigned char lead) {
  // Continuation bytes and bytes from 0xF8 up count as 1, so the matcher moves forward on
  // malformed text too.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string QuotedString(std::string_view text) {
  std::string out;
  AppendString(out, text, /*escape_html=*/false);
  return out;
}

bool MatchPattern(std::string_view pattern, std::string_view text) {
  // Greedy matching that remembers the last star: linear in practice, never exponential.
  size_t p = 0, t = 0;
  // star_p is the pattern position after the last star, star_t the end of the text that star has
  // taken so far.
  size_t star_p = npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_t = t;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      t = std::min(text.size(), t + CharLength(static_cast<unsigned char>(text[t])));
      continue;
    }
    if (p < pattern.size()) {
      // A backslash makes the next pattern character literal; as the last byte of the pattern it
      // stands for itself.
      size_t lit = pattern[p] == '\\' && p + 1 < pattern.size() ? p + 1 : p;
      if (pattern[lit] == text[t]) {
        p = lit + 1;
        ++t;
        continue;
      }
    }
    if (star_p == npos) return false;
    p = star_p;
    // On a mismatch the last star takes one more whole character and the rest of the pattern is
    // retried. With "*b" on "abb" the star takes "a", finds text left over after the first b, then
    // takes "ab" and matches.
    t = std::min(text.size(), star_t + CharLength(static_cast<unsigned char>(text[star_t])));
    star_t = t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace kiv::json::path_internal
