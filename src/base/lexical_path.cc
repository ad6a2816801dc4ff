/*
 * Works on slash-separated paths purely as text. Clean is the base of the rest: Join and Dir pass
 * their results through it, and Rel cleans both its arguments so that it can compare them element
 * by element. Base, Ext and IsAbs look at the text as given, and Ext returns a view into its
 * argument, valid only as long as that text is.
 */
#include "kiv/base/lexical_path.h"

#include <algorithm>

namespace kiv::base::path {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // where ".." may no longer back up
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // An element written after the mark can be taken back; otherwise ".." is kept, or dropped at
      // the root. For "a/../../b", the first ".." removes "a", the second is written and moves the
      // mark to 2, and the result is "../b".
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        if (out.size() > dotdot) out.pop_back();  // the slash before the removed element
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view part : parts) {
    // Skipping empty parts keeps a leading one from making the path absolute: "" and "a" give "a",
    // not "/a".
    if (part.empty()) continue;
    if (any) joined += '/';
    joined += part;
    any = true;
  }
  if (!any) return "";
  return Clean(joined);
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  // The slash stays in what is cleaned, so that "/a" gives "/" and not "."; "a/b/" gives "a/b".
  return Clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string_view Ext(std::string_view path) {
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return path.substr(i - 1);
  }
  return {};
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

Result<std::string> Rel(std::string_view base_path, std::string_view target_path) {
  std::string base = Clean(base_path);
  std::string targ = Clean(target_path);
  if (targ == base) return std::string(".");
  // With an empty base no element is left to climb out of, so the target comes back whole.
  if (base == ".") base.clear();
  auto cannot = [&] {
    return Fail("Rel: can't make " + std::string(target_path) + " relative to " +
                std::string(base_path));
  };
  const bool base_slashed = !base.empty() && base[0] == '/';
  const bool targ_slashed = !targ.empty() && targ[0] == '/';
  if (base_slashed != targ_slashed) return cannot();
  // Step both to their first differing elements, base[b0:bi] and targ[t0:ti].
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    // The loop ends because the cleaned paths differ. When base runs out first its element is
    // empty: "/a" against "/a/b" stops at "" and "b", and the result is "b".
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // Climbing out of a ".." would need the name of the folder it left, which the text doesn't hold.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // Elements of base are left: go up out of each before going down into target.
    size_t seps = static_cast<size_t>(std::count(base.begin() + b0, base.end(), '/'));
    std::string out = "..";
    // One ".." for each element left, which is one more than the slashes between them: from
    // "/a/b/c" to "/a/d", "b/c" is left with one slash, giving "../../d".
    for (size_t i = 0; i < seps; ++i) out += "/..";
    if (t0 != tl) {
      out += '/';
      out += targ.substr(t0);
    }
    return out;
  }
  return targ.substr(t0);
}

}  // namespace kiv::base::path
