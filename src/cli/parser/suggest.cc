/*
 * Scores candidate names against a mistyped word and words the best one as a hint. Both suggestion
 * functions rank by JaroWinkler, which raises the JaroDistance score for a shared beginning. They
 * keep a candidate only when it scores strictly higher, so the earliest wins a tie and a score of
 * 0 suggests nothing.
 */
#include "cli/parser/suggest.h"

#include <algorithm>
#include <vector>

namespace kiv::cli {

double JaroDistance(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1;
  if (a.empty() || b.empty()) return 0;
  // How far apart equal bytes may stand and still match: lengths 6 and 6 give 2. Length 1 would
  // give -1, hence the clamp below.
  int window = static_cast<int>(std::max(a.size(), b.size()) / 2) - 1;
  window = std::max(window, 0);
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  double matches = 0;
  for (int i = 0; i < static_cast<int>(a.size()); ++i) {
    int lo = std::max(0, i - window);
    int hi = std::min(static_cast<int>(b.size()) - 1, i + window);
    for (int j = lo; j <= hi; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  // The last term of the score divides by this count.
  if (matches == 0) return 0;
  double transpositions = 0;
  size_t k = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Both sides have the same number of matched bytes, so `k` finds a partner for each one here.
    // For "craete" and "create" all 6 match and 2 are out of order, giving (1 + 1 + 5/6) / 3,
    // about 0.944.
    if (!a_matched[i]) continue;
    while (!b_matched[k]) ++k;
    if (a[i] != b[k]) ++transpositions;
    ++k;
  }
  return (matches / static_cast<double>(a.size()) + matches / static_cast<double>(b.size()) +
          (matches - transpositions / 2) / matches) /
         3;
}

double JaroWinkler(std::string_view a, std::string_view b) {
  double j = JaroDistance(a, b);
  if (j <= 0.7) return j;
  // At most 4 bytes count, so the bonus closes at most 0.4 of the gap to 1 and the score cannot
  // pass 1.
  size_t limit = std::min<size_t>({4, a.size(), b.size()});
  size_t prefix = 0;
  while (prefix < limit && a[prefix] == b[prefix]) ++prefix;
  return j + static_cast<double>(prefix) * 0.1 * (1 - j);
}

namespace {

bool NamedBy(const CommandSpec& c, std::string_view word) {
  if (c.name == word) return true;
  return std::find(c.aliases.begin(), c.aliases.end(), word) != c.aliases.end();
}

std::string JoinPath(std::span<const std::string_view> path,
                     std::initializer_list<std::string_view> tail) {
  std::string out;
  for (std::string_view p : path) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  // Each tail word brings its own blank, which relies on `path` naming at least the root.
  for (std::string_view p : tail) {
    out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

std::string SuggestCommand(std::span<const std::string_view> path,
                           std::span<const CommandSpec* const> commands, std::string_view word) {
  double best = 0;
  std::string best_path;
  std::vector<std::string> exact;
  for (const CommandSpec* c : commands) {
    // An alias can win the comparison, but the hint shows the command's main name.
    std::vector<std::string_view> names{c->name};
    names.insert(names.end(), c->aliases.begin(), c->aliases.end());
    for (std::string_view name : names) {
      double score = JaroWinkler(name, word);
      if (score > best) {
        best = score;
        best_path = JoinPath(path, {c->name});
      }
    }
    // The word may be right but its group left out, so the next level down is searched for an
    // exact name or alias.
    for (const CommandSpec* d : c->commands) {
      if (NamedBy(*d, word)) exact.push_back(JoinPath(path, {c->name, d->name}));
    }
  }
  // One exact hit beats any similarity; several are ambiguous and leave the nearest name standing.
  if (exact.size() == 1) best_path = exact[0];
  if (best_path.empty()) return "";
  return "Did you mean '" + best_path + "'?";
}

std::string SuggestFlag(std::span<const std::string_view> names, std::string_view provided) {
  double best = 0;
  std::string_view suggestion;
  for (std::string_view name : names) {
    double score = JaroWinkler(name, provided);
    if (score > best) {
      best = score;
      suggestion = name;
    }
  }
  if (suggestion.empty()) return "";
  return (suggestion.size() == 1 ? "-" : "--") + std::string(suggestion);
}

}  // namespace kiv::cli
