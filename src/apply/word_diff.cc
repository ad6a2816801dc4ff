#include "apply/word_diff.h"

#include <utf8proc.h>

#include <cstdint>

#include <kiv/base/ascii.h>
#include <kiv/json/utf8.h>

namespace kiv::apply {
namespace {

bool IsWordRune(char32_t r) {
  if (r == '_') return true;
  if (r == json::kReplacementChar) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

bool IsWordToken(std::string_view token) {
  return !token.empty() && IsWordRune(json::DecodeRune(token).rune);
}

// The bytes of the token that `text` starts with: runes of one kind, word or not.
size_t TokenLength(std::string_view text) {
  size_t at = 0;
  bool word = false;
  while (at < text.size()) {
    json::DecodedRune r = json::DecodeRune(text.substr(at));
    bool this_word = IsWordRune(r.rune);
    if (at > 0 && this_word != word) break;
    word = this_word;
    at += r.width;
  }
  return at;
}

size_t CountTokens(std::string_view text) {
  size_t count = 0;
  for (; !text.empty(); ++count) text.remove_prefix(TokenLength(text));
  return count;
}

// The table of a longest common subsequence holds (tokens+1)*(tokens+1) cells.
constexpr size_t kMaxCells = 4'000'000;

bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n'; }

void Emit(std::vector<WordRun>& runs, WordOp op, std::string_view text) {
  if (!runs.empty() && runs.back().op == op) {
    runs.back().text += text;
  } else {
    runs.push_back({op, std::string(text)});
  }
}

std::vector<WordRun> TidyRuns(const std::vector<WordRun>& runs) {
  std::vector<WordRun> out;
  size_t i = 0;
  while (i < runs.size()) {
    if (runs[i].op == WordOp::kEqual) {
      out.push_back(runs[i++]);
      continue;
    }
    std::string old_text, new_text;
    while (i < runs.size()) {
      const WordRun& r = runs[i];
      if (r.op == WordOp::kDelete) {
        old_text += r.text;
      } else if (r.op == WordOp::kInsert) {
        new_text += r.text;
      } else if (base::IsAsciiBlank(r.text) && i + 1 < runs.size() &&
                 runs[i + 1].op != WordOp::kEqual) {
        old_text += r.text;
        new_text += r.text;
      } else {
        break;
      }
      ++i;
    }
    size_t p = 0;
    while (p < old_text.size() && p < new_text.size() && old_text[p] == new_text[p] &&
           IsSpaceByte(old_text[p])) {
      ++p;
    }
    std::string prefix = old_text.substr(0, p);
    old_text.erase(0, p);
    new_text.erase(0, p);
    size_t s = 0;
    while (s < old_text.size() && s < new_text.size() &&
           old_text[old_text.size() - 1 - s] == new_text[new_text.size() - 1 - s] &&
           IsSpaceByte(old_text[old_text.size() - 1 - s])) {
      ++s;
    }
    std::string suffix = old_text.substr(old_text.size() - s);
    old_text.resize(old_text.size() - s);
    new_text.resize(new_text.size() - s);
    if (!prefix.empty()) out.push_back({WordOp::kEqual, prefix});
    if (!old_text.empty()) out.push_back({WordOp::kDelete, old_text});
    if (!new_text.empty()) out.push_back({WordOp::kInsert, new_text});
    if (!suffix.empty()) out.push_back({WordOp::kEqual, suffix});
  }
  return out;
}

// The `count` tokens of `text` (CountTokens), as views into it.
std::vector<std::string_view> Tokens(std::string_view text, size_t count) {
  std::vector<std::string_view> out;
  out.reserve(count);
  while (!text.empty()) {
    out.push_back(text.substr(0, TokenLength(text)));
    text.remove_prefix(out.back().size());
  }
  return out;
}

}  // namespace

std::vector<std::string_view> SplitWords(std::string_view text) {
  return Tokens(text, CountTokens(text));
}

std::optional<std::vector<WordRun>> DiffWords(std::string_view before, std::string_view after) {
  // Counted before anything is built: a pair past the limit costs no more than reading it.
  const size_t n = CountTokens(before), m = CountTokens(after);
  if ((n + 1) * (m + 1) > kMaxCells) return std::nullopt;
  const std::vector<std::string_view> a = Tokens(before, n);
  const std::vector<std::string_view> b = Tokens(after, m);
  std::vector<uint32_t> table((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint32_t& { return table[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::vector<WordRun> runs;
  size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      Emit(runs, WordOp::kEqual, a[i]);
      ++i, ++j;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      Emit(runs, WordOp::kInsert, b[j++]);
    } else {
      Emit(runs, WordOp::kDelete, a[i++]);
    }
  }
  for (; i < n; ++i) Emit(runs, WordOp::kDelete, a[i]);
  for (; j < m; ++j) Emit(runs, WordOp::kInsert, b[j]);
  return TidyRuns(runs);
}

std::vector<WordRun> ElideContext(const std::vector<WordRun>& runs, int context,
                                  const std::function<std::string(int)>& label) {
  std::vector<WordRun> out;
  for (size_t i = 0; i < runs.size(); ++i) {
    const WordRun& run = runs[i];
    if (run.op != WordOp::kEqual) {
      out.push_back(run);
      continue;
    }
    // The word tokens, as views into the run: the context kept is a prefix and a suffix of it.
    std::string_view text = run.text;
    std::vector<std::string_view> words;
    for (std::string_view token : SplitWords(text)) {
      if (IsWordToken(token)) words.push_back(token);
    }
    int w = static_cast<int>(words.size());
    int lead = i == 0 ? 0 : context;
    int trail = i + 1 == runs.size() ? 0 : context;
    if (lead + trail + 2 >= w) {
      out.push_back(run);
      continue;
    }
    std::string_view head, tail;
    if (lead > 0) {
      std::string_view last = words[static_cast<size_t>(lead - 1)];
      head = text.substr(0, static_cast<size_t>(last.data() + last.size() - text.data()));
    }
    if (trail > 0) {
      std::string_view first = words[words.size() - static_cast<size_t>(trail)];
      tail = text.substr(static_cast<size_t>(first.data() - text.data()));
    }
    std::string middle = label(w - lead - trail);
    std::string shown = head.empty() ? middle : std::string(head) + " " + middle;
    if (!tail.empty()) shown.append(" ").append(tail);
    out.push_back({WordOp::kEqual, std::move(shown)});
  }
  return out;
}

}  // namespace kiv::apply
