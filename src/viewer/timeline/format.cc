/*
 * Turns session text, durations and token counts into strings and rows for the terminal. Markdown
 * takes agent text line by line: fenced lines are cut by HardWrap and muted, the others are styled
 * by InlineMarkdown and then go through WrapLines, which falls back on HardWrap for rows that word
 * wrapping leaves too wide. Widths are display columns, not bytes, so text is decoded rune by rune
 * and escape codes are passed over. The compiled patterns are the one thing kept between calls.
 */
#include "viewer/timeline/format.h"

#include <re2/re2.h>

#include <cstdio>
#include <functional>

#include <kiv/json/utf8.h>

#include "term/width.h"
#include "term/wrap.h"
#include "viewer/timeline/styles.h"

namespace kiv::viewer::timeline {
namespace {

// Decides what TrimWhiteSpace and OneLine treat as blank. It takes a code point, so callers decode
// the UTF-8 first. The zero-width space U+200B is not in the set and counts as text.
bool WhiteSpace(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000;
}

// Cuts one row into pieces of `width` columns; escape codes go with the text after them.
void HardWrap(std::string_view row, int width, std::vector<std::string>& out) {
  std::string piece;
  int used = 0;
  for (size_t i = 0; i < row.size();) {
    if (row[i] == '\x1b') {
      size_t n = term::EscapeSequenceLength(row.substr(i));
      piece.append(row.substr(i, n));
      i += n;
      continue;
    }
    json::DecodedRune r = json::DecodeRune(row.substr(i));
    int w = term::RuneWidth(r.rune);
    // The check on `used` lets a rune wider than `width` stand alone in its piece instead of
    // pushing an empty piece before it. With width 2, "abcde" becomes "ab", "cd" and "e".
    if (used > 0 && used + w > width) {
      out.push_back(std::move(piece));
      piece.clear();
      used = 0;
    }
    piece.append(row.substr(i, r.width));
    used += w;
    i += r.width;
  }
  // The last piece is pushed even when it is empty, so a row always yields at least one piece.
  out.push_back(std::move(piece));
}

std::string_view TrimTrailingNewlines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// Replaces every match of `re` in `text` by what `with` makes of its groups (group 0 first).
// The patterns never match the empty string, so each step moves on.
std::string ReplaceAll(std::string_view text, const RE2& re,
                       const std::function<std::string(const re2::StringPiece*)>& with) {
  constexpr int kGroups = 3;
  re2::StringPiece groups[kGroups];
  // Asks RE2 only for the groups the pattern has: `code` has one, so n is 2, and `emphasis` has
  // two, so n is 3. A callback must not read past its own pattern's groups, and a pattern with
  // more than two needs a larger kGroups.
  int n = std::min(kGroups, re.NumberOfCapturingGroups() + 1);
  std::string out;
  size_t pos = 0;
  while (pos < text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, groups, n)) {
    // The groups are views into `text`, so subtracting the pointers gives the offset of the match.
    size_t start = groups[0].data() - text.data();
    out.append(text.substr(pos, start - pos));
    out += with(groups);
    pos = start + groups[0].size();
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

std::string Str(const re2::StringPiece& piece) { return std::string(piece.data(), piece.size()); }

// RE2 rather than <regex>: linear time on any line a session sends.
struct Patterns {
  RE2 fence{R"(^\s*```)"};
  RE2 heading{R"(^#{1,6}\s+(.*)$)"};
  RE2 code{"`([^`\\n]+)`"};
  RE2 bold{R"(\*\*([^*\n]+)\*\*)"};
  // Group 1 is the character before the star, which the callback must write back. Requiring a line
  // start, blank or parenthesis there leaves "2*3*4" as typed.
  RE2 emphasis{R"((^|[\s(])\*([^*\s][^*\n]*)\*)"};
  // A link, or the start of an escape code the earlier rules wrote, whose "[" would otherwise
  // be taken for the start of a label. The search meets the escape byte first and passes the
  // code over whole.
  RE2 link_or_escape{R"(\x1b\[|\[([^\]\n]+)\]\(([^)\s]+)\))"};
};

const Patterns& P() {
  // Compiled once, on the first call; C++ makes the initialization of a local static thread-safe.
  static const Patterns patterns;
  return patterns;
}

}  // namespace

std::string Repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

std::vector<std::string> WrapLines(std::string_view text, int width) {
  if (width <= 0) width = 1;
  std::string wrapped = term::WordWrap(TrimTrailingNewlines(text), width);
  std::vector<std::string> rows;
  for (std::string_view row : term::SplitLines(wrapped)) {
    // Word wrapping can leave a row too wide, such as one long word; only such rows are cut inside
    // a word.
    if (term::DisplayWidth(row) > width) {
      HardWrap(row, width, rows);
    } else {
      rows.emplace_back(row);
    }
  }
  return rows;
}

std::string Spread(std::string_view left, std::string_view right, int width) {
  if (right.empty()) return std::string(left);
  // With "abc", "de" and width 10 this gives 5 blanks. When the two sides do not fit, the single
  // blank keeps them apart and the row grows past `width`, so callers that need a hard limit must
  // clip.
  int blanks = std::max(1, width - term::DisplayWidth(left) - term::DisplayWidth(right));
  return std::string(left) + std::string(blanks, ' ') + std::string(right);
}

std::string Clip(std::string_view text, int n) {
  if (n < 1) n = 1;
  // Text of exactly `n` columns is cut too: with n = 5, "abcde" becomes "abcd…".
  if (term::DisplayWidth(text) < n) return std::string(text);
  std::string cut = term::CutStyled(text, n - 1);
  constexpr std::string_view kReset = "\x1b[0m";
  // Puts the ellipsis before the closing reset code, so that it keeps the style of the text it
  // ends.
  if (text.find('\x1b') != text.npos && cut.ends_with(kReset)) {
    cut.resize(cut.size() - kReset.size());
    return cut + "…" + std::string(kReset);
  }
  return cut + "…";
}

std::string_view TrimWhiteSpace(std::string_view text) {
  // These start values make begin > end, which stays so when no text is found and gives the empty
  // view. For " ab " the loop ends with begin 1 and end 3.
  size_t begin = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    json::DecodedRune r = json::DecodeRune(text.substr(i));
    // A replacement character of width 1 marks a byte that does not decode; a real U+FFFD takes
    // three bytes. Undecodable bytes count as text and are not trimmed.
    bool valid = !(r.rune == json::kReplacementChar && r.width == 1);
    if (!valid || !WhiteSpace(r.rune)) {
      begin = std::min(begin, i);
      end = i + r.width;
    }
    i += r.width;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::string FirstLine(std::string_view text) {
  // Trimming comes first, or text that starts with a line break would give an empty result. The
  // result is a copy and does not depend on `text` staying alive.
  text = TrimWhiteSpace(text);
  return std::string(text.substr(0, text.find('\n')));
}

std::string OneLine(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  for (size_t i = 0; i < text.size();) {
    json::DecodedRune r = json::DecodeRune(text.substr(i));
    bool valid = !(r.rune == json::kReplacementChar && r.width == 1);
    if (valid && WhiteSpace(r.rune)) {
      // A blank is only noted here and written when more text follows, so blanks at either end
      // vanish: "  a \n b " becomes "a b".
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out += ' ';
      pending_blank = false;
      out.append(text.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

std::string FmtDurationSep(int64_t nanos, std::string_view separator) {
  constexpr int64_t kSecond = 1'000'000'000;
  char buf[64];
  // The %s below needs a terminating NUL, which a string_view does not promise. With a blank as
  // separator, 125 seconds give "2m 05s" and 3725 seconds "1h 02m"; the remaining seconds are cut
  // off, not rounded.
  std::string sep(separator);
  if (nanos < 60 * kSecond) {
    (void)std::snprintf(buf, sizeof buf, "%.1fs", static_cast<double>(nanos) / kSecond);
  } else if (nanos >= 3600 * kSecond) {
    (void)std::snprintf(buf, sizeof buf, "%lldh%s%02lldm",
                        static_cast<long long>(nanos / (3600 * kSecond)), sep.c_str(),
                        static_cast<long long>(nanos / (60 * kSecond) % 60));
  } else {
    (void)std::snprintf(buf, sizeof buf, "%lldm%s%02llds",
                        static_cast<long long>(nanos / (60 * kSecond)), sep.c_str(),
                        static_cast<long long>(nanos / kSecond % 60));
  }
  return buf;
}

std::string FmtTokens(int64_t n) {
  char buf[32];
  if (n < 1000) return std::to_string(n);
  if (n >= 1'000'000) {
    (void)std::snprintf(buf, sizeof buf, "%.1fM", static_cast<double>(n) / 1e6);
  } else {
    (void)std::snprintf(buf, sizeof buf, "%.1fk", static_cast<double>(n) / 1e3);
  }
  return buf;
}

std::string FmtUsage(int64_t input, int64_t output) {
  return "↑" + FmtTokens(input) + " ↓" + FmtTokens(output);
}

std::string InlineMarkdown(std::string_view line_view) {
  std::string title;
  // A heading returns at once, so markup inside its title stays as typed.
  if (RE2::FullMatch(line_view, P().heading, &title)) return kBoldStyle.Render(title);
  // Each rule runs over the output of the one before, so later patterns also meet the escape codes
  // that earlier ones wrote.
  std::string line = ReplaceAll(line_view, P().code, [](const re2::StringPiece* g) {
    return kPurpleStyle.Render(Str(g[1]));
  });
  line = ReplaceAll(line, P().bold,
                    [](const re2::StringPiece* g) { return kBoldStyle.Render(Str(g[1])); });
  line = ReplaceAll(line, P().emphasis, [](const re2::StringPiece* g) {
    return Str(g[1]) + kUnderlineStyle.Render(Str(g[2]));
  });
  line = ReplaceAll(line, P().link_or_escape, [](const re2::StringPiece* g) {
    // Group 1 is empty only when the escape alternative matched; the code is then copied
    // unchanged. A link "[a](b)" becomes "a" followed by a muted " (b)".
    if (g[1].empty()) return Str(g[0]);
    return Str(g[1]) + kMutedStyle.Render(" (" + Str(g[2]) + ")");
  });
  return line;
}

std::vector<std::string> Markdown(std::string_view text, int width) {
  std::vector<std::string> rows;
  bool in_code = false;
  for (std::string_view line : term::SplitLines(TrimTrailingNewlines(text))) {
    std::string l(line);
    if (RE2::PartialMatch(l, P().fence)) {
      // The fence line itself gives no row, and text after the backticks, such as a language name,
      // is dropped with it. A fence that is never closed makes the rest of the text code.
      in_code = !in_code;
      continue;
    }
    if (in_code) {
      std::vector<std::string> pieces;
      // Code is cut by columns, not at words, which keeps its spacing. Cutting comes before
      // styling so that each row carries its own complete style codes.
      HardWrap("  " + l, std::max(1, width), pieces);
      for (const std::string& piece : pieces) rows.push_back(kMutedStyle.Render(piece));
      continue;
    }
    if (TrimWhiteSpace(l).empty()) {
      rows.emplace_back();
      continue;
    }
    // Styling comes before wrapping because it changes the visible width: markers disappear and
    // links are rewritten.
    for (std::string& row : WrapLines(InlineMarkdown(l), width)) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kiv::viewer::timeline
