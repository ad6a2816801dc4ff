#include "kiv/worker/file_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/path_predicates.h>
#include <kiv/base/quote.h>
#include <kiv/base/read_up_to.h>
#include <kiv/base/sha256.h>
#include <kiv/base/staged_file.h>

#include "unpack/confined_writer.h"

namespace kiv::worker {

using base::Fd;
namespace path = base::path;

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr const char* kThroughLink = "passes through a symlink";

int64_t SystemNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t Ns(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string Slashed(std::string_view rel) {
  std::string out(rel);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The parts of a store-relative path: backslashes as "/", leading "/" and "." parts dropped.
base::Result<std::vector<std::string>> Segments(const std::string& rel) {
  // No file name holds a NUL: the system would end the path there and name another file.
  if (rel.find('\0') != std::string::npos) {
    return base::Fail(MakeFileStoreError("holds a NUL byte", rel));
  }
  std::vector<std::string> segs = unpack::CleanSegments(Slashed(rel));
  for (const std::string& s : segs) {
    if (s == "..") return base::Fail(MakeFileStoreError("escapes the store root", rel));
  }
  return segs;
}

std::string JoinSegments(const std::vector<std::string>& segs, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < segs.size(); ++i) {
    if (!out.empty()) out += '/';
    out += segs[i];
  }
  return out;
}

bool IsLinkAt(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

base::Result<Fd> OpenRootFd(const std::string& root) {
  Fd fd(::open(root.c_str(), kDirFlags));
  if (fd.get() < 0) return base::Fail(base::PathError("open", root, errno));
  return fd;
}

// Opens the folders segs[0..count) from the root, one inside the other, without following a
// link. Nothing (no error) when one of them is missing or is not a folder; a link among them is
// refused.
base::Result<std::optional<Fd>> OpenFolders(const std::string& root,
                                            const std::vector<std::string>& segs, size_t count,
                                            const std::string& rel) {
  KIV_ASSIGN_OR_RETURN(auto current, OpenRootFd(root));
  Fd dir = std::move(current);
  for (size_t i = 0; i < count; ++i) {
    Fd next(::openat(dir.get(), segs[i].c_str(), kDirFlags));
    if (next.get() < 0) {
      const int err = errno;
      if (err == ENOTDIR || err == ELOOP) {
        if (IsLinkAt(dir.get(), segs[i])) {
          return base::Fail(MakeFileStoreError(kThroughLink, rel));
        }
        return std::optional<Fd>();
      }
      if (err == ENOENT) return std::optional<Fd>();
      return base::Fail(base::PathError("open", root + "/" + JoinSegments(segs, i + 1), err));
    }
    dir = std::move(next);
  }
  return std::optional<Fd>(std::move(dir));
}

// ".fs-" + 16 lower-case hexadecimal digits + ".tmp", in the target's own folder.
std::string TempName() {
  const uint64_t bits = base::RandomBits();
  return ".fs-" +
         base::HexLower(std::string_view(reinterpret_cast<const char*>(&bits), sizeof bits)) +
         ".tmp";
}

// Writes `contents` to a fresh temporary file in `dir`, flushes it to stable storage, renames it
// over `leaf` and flushes the folder, so a crash leaves the old file or the whole new one, and a
// failure or a signal that ends the worker leaves no temporary file in a folder that is synced.
base::Status ReplaceViaTemp(int dir, const std::string& leaf, const std::string& shown,
                            std::string_view contents, bool executable) {
  const std::string folder = path::Dir(shown);
  KIV_ASSIGN_OR_RETURN(base::StagedFile tmp,
                       base::StagedFile::Create(dir, TempName, executable ? 0700 : 0600, folder));
  KIV_RETURN_IF_ERROR(tmp.Write(contents));
  KIV_RETURN_IF_ERROR(tmp.Sync());
  KIV_RETURN_IF_ERROR(tmp.Close());
  KIV_RETURN_IF_ERROR(tmp.Replace(leaf, shown));
  return base::SyncFolder(dir, folder);
}

// The names in the folder open as `dir`, without "." and "..". The listing reads a duplicate of
// the descriptor, which the caller keeps.
base::Result<std::vector<std::string>> EntryNames(int dir, const std::string& shown) {
  Fd copy(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (copy.get() < 0) return base::Fail(base::PathError("open", shown, errno));
  DIR* d = ::fdopendir(copy.get());
  if (d == nullptr) return base::Fail(base::PathError("open", shown, errno));
  (void)copy.release();  // the listing owns it now
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return names;
}

// Removes `name` in `dir` and, when it is a folder, everything below it; links are removed,
// never followed. A missing entry is no failure.
base::Status RemoveAt(int dir, const std::string& name, const std::string& shown) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return base::Fail(base::PathError("lstat", shown, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    Fd sub(::openat(dir, name.c_str(), kDirFlags));
    if (sub.get() < 0) return base::Fail(base::PathError("open", shown, errno));
    KIV_ASSIGN_OR_RETURN(std::vector<std::string> names, EntryNames(sub.get(), shown));
    for (const std::string& n : names) {
      KIV_RETURN_IF_ERROR(RemoveAt(sub.get(), n, shown + "/" + n));
    }
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return base::Fail(base::PathError("remove", shown, errno));
    }
    return {};
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    return base::Fail(base::PathError("remove", shown, errno));
  }
  return {};
}

struct Walked {
  std::string rel;
  bool link = false;
};

// Walks the tree of `dir` in lexical order without following links, adding regular files (and
// links, when asked) with their store-relative paths.
base::Status WalkTree(int dir, const std::string& prefix, const std::string& shown, bool want_links,
                      std::vector<Walked>& out) {
  KIV_ASSIGN_OR_RETURN(std::vector<std::string> names, EntryNames(dir, shown));
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string rel = prefix.empty() ? n : prefix + "/" + n;
    struct stat st;
    if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return base::Fail(base::PathError("lstat", shown + "/" + n, errno));
    }
    if (S_ISREG(st.st_mode)) {
      out.push_back({rel, false});
    } else if (S_ISLNK(st.st_mode)) {
      if (want_links) out.push_back({rel, true});
    } else if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(dir, n.c_str(), kDirFlags));
      if (sub.get() < 0) {
        if (errno == ENOENT) continue;
        return base::Fail(base::PathError("open", shown + "/" + n, errno));
      }
      KIV_RETURN_IF_ERROR(WalkTree(sub.get(), rel, shown + "/" + n, want_links, out));
    }
  }
  return {};
}

// Opens the last part of `segs` as a regular file for reading, refusing links and special files.
// Nothing (no error) when it does not exist.
base::Result<std::optional<Fd>> OpenRegularFile(int dir, const std::string& leaf,
                                                const std::string& rel, const std::string& shown) {
  Fd fd(::openat(dir, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ELOOP || err == EMLINK) return base::Fail(MakeFileStoreError("is a symlink", rel));
    if (err == ENOENT) return std::optional<Fd>();
    return base::Fail(base::PathError("open", shown, err));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return base::Fail(base::PathError("stat", shown, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(MakeFileStoreError("is not a regular file", rel));
  return std::optional<Fd>(std::move(fd));
}

base::Result<std::string> HashOpenFile(int fd, const std::string& shown) {
  base::Sha256 h;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::PathError("read", shown, errno));
    if (n == 0) break;
    h.Update(std::string_view(buf, static_cast<size_t>(n)));
  }
  return base::HexLower(h.Finish());
}

}  // namespace

base::Error MakeFileStoreError(std::string reason, std::string rel_path) {
  std::string text = "path " + base::Quote(rel_path) + " " + reason;
  return base::Error(std::move(text),
                     std::make_shared<FileStoreError>(std::move(reason), std::move(rel_path)));
}

namespace {

// Opens the folders above the last segment, making the missing ones, without leaving the root.
// A link on the way shows there as "not a folder"; the walk names it for what it is.
base::Result<Fd> MakeParentFolders(const std::string& root, const std::vector<std::string>& segs,
                                   const std::string& rel, const std::string& shown) {
  KIV_ASSIGN_OR_RETURN(auto writer, unpack::ConfinedWriter::Open(root));
  auto dir = writer.Folders(segs, segs.size() - 1, 0700, shown);
  if (!dir) {
    KIV_RETURN_IF_ERROR(OpenFolders(root, segs, segs.size() - 1, rel));
    return std::unexpected(dir.error());
  }
  return dir;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(bytes.size());
  while (left > 0) {
    utf8proc_int32_t c;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

base::Result<std::unique_ptr<FileStore>> FileStore::Open(const std::string& root,
                                                         FileStoreOptions options) {
  std::string abs = root;
  if (!path::IsAbs(abs)) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr)
      return base::Fail(base::PathError("getwd", "", errno));
    abs = path::Join({buf, abs});
  }
  abs = path::Clean(abs);
  bool missing = false;
  struct stat st;
  if (::lstat(abs.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::Fail(base::PathError("lstat", abs, errno));
    missing = true;
  }
  std::unique_ptr<FileStore> store(new FileStore(abs, missing, options));
  store->now_ns = SystemNowNs;
  return store;
}

base::Status FileStore::CreateRoot() { return base::CreateDirectories(root_, 0700); }

base::Status FileStore::Dispose() {
  if (!removed_on_dispose_ || root_ == "/") return {};
  Fd parent(::open(path::Dir(root_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) {
    if (errno == ENOENT) return {};
    return base::Fail(base::PathError("open", path::Dir(root_), errno));
  }
  return RemoveAt(parent.get(), path::Base(root_), root_);
}

base::Status FileStore::Put(const std::string& rel, std::string_view contents, PutOptions options) {
  const std::string s = Slashed(rel);
  if (s.empty() || s == "." || s.ends_with("/") || s.ends_with("/.")) {
    return base::Fail(MakeFileStoreError("is not a regular file", rel));
  }
  KIV_ASSIGN_OR_RETURN(auto segs, Segments(rel));
  if (segs.empty()) return base::Fail(MakeFileStoreError("is not a regular file", rel));
  if (opts_.utf8_only && !IsValidUtf8(contents)) {
    return base::Fail(MakeFileStoreError("is not valid utf-8", rel));
  }
  const std::string shown = root_ + "/" + JoinSegments(segs, segs.size());
  KIV_ASSIGN_OR_RETURN(auto dir, MakeParentFolders(root_, segs, rel, shown));
  return ReplaceViaTemp(dir.get(), segs.back(), shown, contents, options.executable);
}

base::Result<std::optional<std::string>> FileStore::Get(const std::string& rel) {
  KIV_ASSIGN_OR_RETURN(auto segs, Segments(rel));
  if (segs.empty()) return base::Fail(MakeFileStoreError("is not a regular file", rel));
  KIV_ASSIGN_OR_RETURN(auto dir, OpenFolders(root_, segs, segs.size() - 1, rel));
  if (!dir) return std::optional<std::string>();
  const std::string shown = root_ + "/" + JoinSegments(segs, segs.size());
  KIV_ASSIGN_OR_RETURN(auto fd, OpenRegularFile(dir->get(), segs.back(), rel, shown));
  if (!fd) return std::optional<std::string>();
  base::FdSource in(fd->get(), shown);
  KIV_ASSIGN_OR_RETURN(auto data, base::ReadUpTo(in, 0));
  if (opts_.utf8_only && !IsValidUtf8(data)) {
    return base::Fail(MakeFileStoreError("is not valid utf-8", rel));
  }
  return std::optional<std::string>(std::move(data));
}

namespace {

// The folder named by `rel` opened for a walk: nothing when it is missing, a refusal when it is
// not a folder or when a link is on the way or at its end.
base::Result<std::optional<Fd>> OpenWalkRoot(const std::string& root, const std::string& rel,
                                             const std::vector<std::string>& segs,
                                             bool link_is_result) {
  if (segs.empty()) {
    KIV_ASSIGN_OR_RETURN(auto fd, OpenRootFd(root));
    return std::optional<Fd>(std::move(fd));
  }
  KIV_ASSIGN_OR_RETURN(auto parent, OpenFolders(root, segs, segs.size() - 1, rel));
  if (!parent) return std::optional<Fd>();
  struct stat st;
  if (::fstatat(parent->get(), segs.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<Fd>();
    return base::Fail(
        base::PathError("lstat", root + "/" + JoinSegments(segs, segs.size()), errno));
  }
  if (S_ISLNK(st.st_mode) && link_is_result) return std::optional<Fd>(Fd(-2));
  if (!S_ISDIR(st.st_mode)) return base::Fail(MakeFileStoreError("is not a directory", rel));
  Fd fd(::openat(parent->get(), segs.back().c_str(), kDirFlags));
  if (fd.get() < 0) {
    return base::Fail(base::PathError("open", root + "/" + JoinSegments(segs, segs.size()), errno));
  }
  return std::optional<Fd>(std::move(fd));
}

}  // namespace

base::Result<std::set<std::string>> FileStore::Ls(const std::string& rel) {
  KIV_ASSIGN_OR_RETURN(auto segs, Segments(rel));
  KIV_ASSIGN_OR_RETURN(auto dir, OpenWalkRoot(root_, rel, segs, false));
  std::set<std::string> out;
  if (!dir) return out;
  std::vector<Walked> files;
  const std::string prefix = JoinSegments(segs, segs.size());
  KIV_RETURN_IF_ERROR(WalkTree(dir->get(), prefix, root_ + "/" + prefix, false, files));
  for (Walked& f : files) out.insert(std::move(f.rel));
  return out;
}

base::Result<std::set<std::string>> FileStore::FindSymlinks(const std::string& rel) {
  KIV_ASSIGN_OR_RETURN(auto segs, Segments(rel));
  KIV_ASSIGN_OR_RETURN(auto dir, OpenWalkRoot(root_, rel, segs, true));
  std::set<std::string> out;
  if (!dir) return out;
  const std::string prefix = JoinSegments(segs, segs.size());
  if (dir->get() == -2) {
    out.insert(prefix);
    return out;
  }
  std::vector<Walked> entries;
  KIV_RETURN_IF_ERROR(WalkTree(dir->get(), prefix, root_ + "/" + prefix, true, entries));
  for (Walked& e : entries) {
    if (e.link) out.insert(std::move(e.rel));
  }
  return out;
}

base::Result<std::string> FileStore::HashViaCache(int dir, const std::string& name,
                                                  const std::string& key, int64_t now) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::string();
    return base::Fail(base::PathError("lstat", root_ + "/" + key, errno));
  }
  if (!S_ISREG(st.st_mode)) return std::string();
  const int64_t mtime = Ns(st.st_mtim), ctime = Ns(st.st_ctim);
  auto it = hashes_.find(key);
  if (it != hashes_.end() && it->second.mtime_ns == mtime && it->second.ctime_ns == ctime &&
      it->second.size == st.st_size) {
    return it->second.sha;
  }
  const std::string shown = root_ + "/" + key;
  auto fd = OpenRegularFile(dir, name, path::Base(key), shown);
  if (!fd) {
    if (fd.error().Is<FileStoreError>()) return std::string();
    return std::unexpected(fd.error());
  }
  if (!*fd) return std::string();
  auto sha = HashOpenFile((*fd)->get(), shown);
  if (!sha) return sha;
  if (std::max(mtime, ctime) < now - 2000000000) {
    hashes_[key] = Hashed{mtime, ctime, st.st_size, *sha};
  }
  return sha;
}

base::Result<std::map<std::string, std::string>> FileStore::HashTree(const std::string& rel) {
  KIV_ASSIGN_OR_RETURN(auto segs, Segments(rel));
  const int64_t now = now_ns();
  KIV_ASSIGN_OR_RETURN(auto dir, OpenWalkRoot(root_, rel, segs, false));
  std::map<std::string, std::string> out;
  if (!dir) return out;
  std::vector<Walked> files;
  const std::string prefix = JoinSegments(segs, segs.size());
  KIV_RETURN_IF_ERROR(WalkTree(dir->get(), prefix, root_ + "/" + prefix, false, files));
  std::lock_guard<std::mutex> lock(hash_mu_);
  for (const Walked& f : files) {
    // Each file is reached again from the root, so a folder swapped for a link since the walk
    // is refused rather than read through.
    std::vector<std::string> parts = unpack::CleanSegments(f.rel);
    auto parent = OpenFolders(root_, parts, parts.size() - 1, f.rel);
    if (!parent) {
      if (parent.error().Is<FileStoreError>()) continue;
      return std::unexpected(parent.error());
    }
    if (!*parent) continue;
    KIV_ASSIGN_OR_RETURN(auto sha, HashViaCache((*parent)->get(), parts.back(), f.rel, now));
    if (!sha.empty()) out[f.rel] = std::move(sha);
  }
  return out;
}

base::Result<std::string> FileStore::HashFile(const std::string& rel) {
  KIV_ASSIGN_OR_RETURN(auto segs, Segments(rel));
  if (segs.empty()) return base::Fail(MakeFileStoreError("is not a regular file", rel));
  KIV_ASSIGN_OR_RETURN(auto dir, OpenFolders(root_, segs, segs.size() - 1, rel));
  if (!dir) return std::string();
  struct stat st;
  if (::fstatat(dir->get(), segs.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::string();
    return base::Fail(
        base::PathError("lstat", root_ + "/" + JoinSegments(segs, segs.size()), errno));
  }
  if (S_ISLNK(st.st_mode)) return base::Fail(MakeFileStoreError("is a symlink", rel));
  if (!S_ISREG(st.st_mode)) return base::Fail(MakeFileStoreError("is not a regular file", rel));
  std::lock_guard<std::mutex> lock(hash_mu_);
  return HashViaCache(dir->get(), segs.back(), JoinSegments(segs, segs.size()), now_ns());
}

base::Result<bool> FileStore::IsSameFile(const std::string& a, const std::string& b) {
  KIV_ASSIGN_OR_RETURN(auto sa, Segments(a));
  KIV_ASSIGN_OR_RETURN(auto sb, Segments(b));
  auto abs = [this](const std::vector<std::string>& s) {
    return s.empty() ? root_ : root_ + "/" + JoinSegments(s, s.size());
  };
  return base::IsSameFile(abs(sa), abs(sb));
}

base::Status FileStore::Move(const std::string& from, const std::string& to) {
  KIV_ASSIGN_OR_RETURN(auto sf, Segments(from));
  KIV_ASSIGN_OR_RETURN(auto st, Segments(to));
  if (sf.empty() || st.empty()) return {};
  KIV_ASSIGN_OR_RETURN(auto src, OpenFolders(root_, sf, sf.size() - 1, from));
  const std::string from_shown = root_ + "/" + JoinSegments(sf, sf.size());
  if (!src) return base::Fail(base::PathError("rename", from_shown, ENOENT));
  if (auto dst = OpenFolders(root_, st, st.size() - 1, to); dst && *dst) {
    struct stat s;
    if (::fstatat((**dst).get(), st.back().c_str(), &s, 0) == 0) {
      return base::Fail(MakeFileStoreError("already exists", to));
    }
  } else if (!dst) {
    return std::unexpected(dst.error());
  }
  const std::string to_shown = root_ + "/" + JoinSegments(st, st.size());
  KIV_ASSIGN_OR_RETURN(auto dst, MakeParentFolders(root_, st, to, to_shown));
  if (::renameat(src->get(), sf.back().c_str(), dst.get(), st.back().c_str()) != 0) {
    return base::Fail(base::PathError("rename", from_shown, errno));
  }
  return {};
}

base::Status FileStore::Remove(const std::string& rel) {
  KIV_ASSIGN_OR_RETURN(auto segs, Segments(rel));
  if (segs.empty()) return {};
  KIV_ASSIGN_OR_RETURN(auto dir, OpenFolders(root_, segs, segs.size() - 1, rel));
  if (!dir) return {};
  return RemoveAt(dir->get(), segs.back(), root_ + "/" + JoinSegments(segs, segs.size()));
}

}  // namespace kiv::worker
