/*
 * Matches names against shell patterns and expands patterns into existing paths. Glob checks the
 * syntax of the whole pattern, splits off the last element, expands the folder part by calling
 * itself while that part holds live metacharacters, and tests the names in each folder through
 * MatchPattern. Match walks pattern and name side by side and calls itself to try the possible
 * lengths of a "*". Its failing branches run CheckRest, so a malformed pattern is an error even
 * when the name has already failed to match.
 */
#include "apply/glob.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/json/utf8.h>

namespace kiv::apply {
namespace {

base::Error BadPattern() { return base::Error("syntax error in pattern"); }

// Reads one character (an escape taken whole) of a class at `p`.
base::Result<char32_t> ClassChar(std::string_view pattern, size_t& p) {
  if (p >= pattern.size()) return base::Fail(BadPattern());
  if (pattern[p] == '\\') {
    ++p;
    if (p >= pattern.size()) return base::Fail(BadPattern());
  }
  if (pattern[p] == ']' || pattern[p] == '-') {
    // A bare "-" or "]" here cannot start a range end: the class is malformed.
    return base::Fail(BadPattern());
  }
  json::DecodedRune r = json::DecodeRune(pattern.substr(p));
  p += r.width;
  return r.rune;
}

// Matches the class starting after "[" against `c`; leaves `p` behind the closing "]".
base::Result<bool> MatchClass(std::string_view pattern, size_t& p, char32_t c) {
  bool negated = p < pattern.size() && pattern[p] == '^';
  if (negated) ++p;
  bool matched = false;
  // A "]" right after "[" or "[^" does not close the class. It goes on to ClassChar, which refuses
  // it, so "[]" is malformed rather than empty.
  bool first = true;
  while (true) {
    if (p >= pattern.size()) return base::Fail(BadPattern());
    if (pattern[p] == ']' && !first) {
      ++p;
      break;
    }
    first = false;
    KIV_ASSIGN_OR_RETURN(auto lo, ClassChar(pattern, p));
    char32_t hi = lo;
    // A single character is the range from itself to itself; "a-f" sets lo to 'a' and hi to 'f'. A
    // reversed range such as "f-a" matches nothing.
    if (p < pattern.size() && pattern[p] == '-') {
      ++p;
      KIV_ASSIGN_OR_RETURN(auto h, ClassChar(pattern, p));
      hi = h;
    }
    // The loop goes on after a hit, because `p` must reach the closing bracket and the rest of the
    // class still needs its syntax checked.
    if (lo <= c && c <= hi) matched = true;
  }
  return matched != negated;
}

// Checks the rest of a pattern for syntax once a match has been decided.
base::Status CheckRest(std::string_view pattern, size_t p) {
  while (p < pattern.size()) {
    char c = pattern[p];
    if (c == '\\') {
      if (p + 1 >= pattern.size()) return base::Fail(BadPattern());
      p += 2;
    } else if (c == '[') {
      ++p;
      // The character 0 is a dummy: only the advance of `p` and a possible error count here.
      KIV_RETURN_IF_ERROR(MatchClass(pattern, p, 0));
    } else {
      ++p;
    }
  }
  return {};
}

// Matches pattern[p..] against name[n..] and succeeds only when both end together.
base::Result<bool> Match(std::string_view pattern, size_t p, std::string_view name, size_t n) {
  while (p < pattern.size()) {
    char c = pattern[p];
    if (c == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      // A trailing "*" takes the whole rest, which needs no recursion, only the absence of a "/".
      if (p == pattern.size()) {
        if (name.find('/', n) != std::string_view::npos) return false;
        return true;
      }
      // Starts at k = n so that "*" can match nothing, and includes name.size() so that it can
      // take the whole rest of the name.
      for (size_t k = n; k <= name.size(); ++k) {
        KIV_ASSIGN_OR_RETURN(auto m, Match(pattern, p, name, k));
        if (m) return true;
        if (k < name.size() && name[k] == '/') break;
      }
      KIV_RETURN_IF_ERROR(CheckRest(pattern, p));
      return false;
    }
    if (n >= name.size()) {
      KIV_RETURN_IF_ERROR(CheckRest(pattern, p));
      return false;
    }
    json::DecodedRune r = json::DecodeRune(name.substr(n));
    if (c == '?') {
      if (name[n] == '/') {
        KIV_RETURN_IF_ERROR(CheckRest(pattern, p + 1));
        return false;
      }
      ++p;
      n += r.width;
      continue;
    }
    if (c == '[') {
      ++p;
      KIV_ASSIGN_OR_RETURN(auto m, MatchClass(pattern, p, r.rune));
      // A negated class such as "[^a]" would accept "/", so the separator is refused separately.
      if (!m || name[n] == '/') {
        KIV_RETURN_IF_ERROR(CheckRest(pattern, p));
        return false;
      }
      n += r.width;
      continue;
    }
    // The escaped character replaces `c` and skips the tests above, so "\*" matches only a literal
    // "*".
    if (c == '\\') {
      ++p;
      if (p >= pattern.size()) return base::Fail(BadPattern());
      c = pattern[p];
    }
    // Literals are compared byte by byte, so a multibyte character in the pattern takes several
    // rounds.
    if (name[n] != c) {
      KIV_RETURN_IF_ERROR(CheckRest(pattern, p + 1));
      return false;
    }
    ++p;
    ++n;
  }
  return n == name.size();
}

// A folder that cannot be read matches nothing.
std::vector<std::string> SortedNames(const std::string& dir) {
  return base::ReadDirNames(dir).value_or(std::vector<std::string>{});
}

bool IsDir(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether "*", "?" or "[" appear other than escaped.
bool HasLiveMeta(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '*' || pattern[i] == '?' || pattern[i] == '[') {
      return true;
    }
  }
  return false;
}

// A pattern without live metacharacters as the path it names.
std::string Unescape(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    out += pattern[i];
  }
  return out;
}

}  // namespace

// Counts escaped characters too, unlike HasLiveMeta. A text like "a\*" therefore still goes
// through Glob, which unescapes it and looks up the one path it names.
bool HasGlobMeta(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

base::Result<bool> MatchPattern(std::string_view pattern, std::string_view name) {
  return Match(pattern, 0, name, 0);
}

std::string QuoteMeta(std::string_view literal) {
  std::string out;
  for (char c : literal) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string PatternUnder(const std::string& dir, const std::string& written) {
  if (base::path::IsAbs(written)) return base::path::Clean(written);
  return base::path::Join({QuoteMeta(dir), written});
}

base::Result<std::vector<std::string>> Glob(const std::string& pattern) {
  // Checked up front, so that a malformed pattern fails even when no folder or name is there to be
  // matched against it.
  KIV_RETURN_IF_ERROR(CheckRest(pattern, 0));
  std::vector<std::string> out;
  if (!HasLiveMeta(pattern)) {
    std::string path = Unescape(pattern);
    struct stat st;
    // lstat lets a link whose target is gone still count as an existing path.
    if (::lstat(path.c_str(), &st) == 0) out.push_back(path);
    return out;
  }
  std::string dir = base::path::Dir(pattern);
  std::string file = base::path::Base(pattern);
  std::vector<std::string> dirs;
  // The second test ends the recursion where Dir gives back its own argument, as for a root.
  if (HasLiveMeta(dir) && dir != pattern) {
    KIV_ASSIGN_OR_RETURN(auto parents, Glob(dir));
    dirs = std::move(parents);
  } else {
    dirs.push_back(Unescape(dir));
  }
  for (const std::string& d : dirs) {
    if (!IsDir(d)) continue;
    for (const std::string& name : SortedNames(d)) {
      KIV_ASSIGN_OR_RETURN(auto m, MatchPattern(file, name));
      if (m) out.push_back(base::path::Join({d, name}));
    }
  }
  // Sorted parents do not give sorted results: "a" comes before "a.b", yet "a.b/x" sorts before
  // "a/x" because "." is a smaller byte than "/".
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kiv::apply
