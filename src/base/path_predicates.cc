/*
 * Decides whether paths name the same file or lie inside a folder. IsSameFile compares device and
 * inode numbers first and falls back on the folded names where those can't settle it, reading
 * folder listings when the two disagree. IsInside tries the text alone, then climbs from the path
 * towards the root, asking IsSameFile at each step. Nothing is cached, so an answer holds for the
 * disk as it was during the call.
 */
#include "kiv/base/path_predicates.h"

#include <dirent.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>

namespace kiv::base {
namespace {

bool Removed(utf8proc_int32_t c) {
  return (c >= 0x200C && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x206A && c <= 0x206F) || c == 0xFEFF;
}

void AppendRune(std::string& out, utf8proc_int32_t c) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(c, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Decodes `text`, invalid bytes as U+FFFD, handing each code point to `f`.
template <class F>
void ForEachRune(std::string_view text, F f) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    // An invalid byte is stepped over singly, so the loop moves on whatever the input.
    if (n <= 0) {
      c = 0xFFFD;
      n = 1;
    }
    f(c);
    p += n;
    left -= n;
  }
}

struct Status {
  bool missing = false;
  struct stat st {};
};

Result<Status> Lstat(const std::string& path) {
  Status s;
  if (::lstat(path.c_str(), &s.st) == 0) return s;
  // ENOTDIR means that something on the way is not a folder, so the path can't exist either.
  if (errno == ENOENT || errno == ENOTDIR) {
    s.missing = true;
    return s;
  }
  return Fail(PathError("lstat", path, errno));
}

std::string Parent(const std::string& path) { return path::Dir(path); }

// A file has a usable identity unless the volume reports its folder's identity for it.
bool HasIdentity(const std::string& path, const struct stat& st) {
  struct stat parent;
  // An unreadable parent leaves the identity trusted. "/" is its own parent, so it counts as
  // having none and is compared by name.
  if (::lstat(Parent(path).c_str(), &parent) != 0) return true;
  return parent.st_dev != st.st_dev || parent.st_ino != st.st_ino;
}

// Compares names byte for byte as the folder stores them, so a spelling that the volume merely
// accepts doesn't count as listed.
Result<bool> Lists(const std::string& dir, const std::string& a, const std::string& b) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (d == nullptr) return Fail(PathError("open", dir, errno));
  bool has_a = false, has_b = false;
  while (dirent* e = ::readdir(d.get())) {
    if (a == e->d_name) has_a = true;
    if (b == e->d_name) has_b = true;
  }
  return has_a && has_b;
}

// Whether the two differently written paths are both listed by their folders: then they are
// two entries, not one file reached under two spellings.
Result<bool> AreBothListed(std::string a, std::string b) {
  for (;;) {
    // Climbs until the spellings meet or the top is reached. For "/x/Foo/a" and "/x/foo/a" the
    // last elements agree, so the question becomes whether "/x" lists both "Foo" and "foo".
    if (a == b || Parent(a) == a) return false;
    std::string base_a = path::Base(a), base_b = path::Base(b);
    if (base_a != base_b) {
      KIV_ASSIGN_OR_RETURN(auto listed, Lists(Parent(a), base_a, base_b));
      if (listed) return true;
    }
    a = Parent(a);
    b = Parent(b);
  }
}

}  // namespace

bool IsPathLegal(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  size_t start = 0;
  // The bound includes the size itself, so the empty segment after a final slash is looked at too.
  // Only a whole segment counts: "/a..b" is legal, "/a/.." is not.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string Fold(std::string_view text) {
  std::string kept;
  ForEachRune(text, [&](utf8proc_int32_t c) {
    if (!Removed(c)) AppendRune(kept, c);
  });
  utf8proc_uint8_t* normal = nullptr;
  utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(kept.data()),
      static_cast<utf8proc_ssize_t>(kept.size()), &normal,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
  std::string nfkc;
  // If normalisation fails, the text goes on unnormalised, so a key is still produced.
  if (n >= 0 && normal != nullptr) {
    nfkc.assign(reinterpret_cast<const char*>(normal), static_cast<size_t>(n));
  } else {
    nfkc = kept;
  }
  std::free(normal);
  std::string out;
  // Going through upper case first joins letters that have two lower-case forms: both "ς" and "σ"
  // become "Σ" and then "σ".
  ForEachRune(nfkc,
              [&](utf8proc_int32_t c) { AppendRune(out, utf8proc_tolower(utf8proc_toupper(c))); });
  return out;
}

Result<bool> IsSameFile(const std::string& a, const std::string& b) {
  KIV_ASSIGN_OR_RETURN(auto sa, Lstat(a));
  KIV_ASSIGN_OR_RETURN(auto sb, Lstat(b));
  if (sa.missing != sb.missing) return false;
  const bool folded = Fold(a) == Fold(b);
  if (sa.missing) return folded;
  if (!HasIdentity(a, sa.st) || !HasIdentity(b, sb.st)) return folded;
  // Two hard links to one file count as the same file here, whatever their names.
  if (sa.st.st_dev == sb.st.st_dev && sa.st.st_ino == sb.st.st_ino) return true;
  // Different numbers under equal folded names don't prove two files; only both spellings being
  // listed does. Identical strings are never listed as two, so they count as the same.
  if (!folded) return false;
  KIV_ASSIGN_OR_RETURN(auto listed, AreBothListed(a, b));
  return !listed;
}

Result<bool> IsInside(const std::string& path, const std::string& root) {
  if (auto rel = path::Rel(root, path); rel) {
    // Tests for ".." as a whole element, since "..x" is an ordinary name inside the root. The root
    // itself gives "." and passes.
    if (!rel->empty() && !path::IsAbs(*rel) && *rel != ".." && !rel->starts_with("../")) {
      return true;
    }
  }
  std::string p = path;
  for (;;) {
    KIV_ASSIGN_OR_RETURN(auto same, IsSameFile(p, root));
    if (same) return true;
    std::string parent = Parent(p);
    // The climb ends at "/", or at "." for a relative path, each being its own parent. A status
    // failure on the way is returned rather than taken as a no.
    if (parent == p) return false;
    p = parent;
  }
}

}  // namespace kiv::base
