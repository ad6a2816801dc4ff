#include "agenttools/skill_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "agenttools/paths.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"

namespace agenttools {
namespace {

enum class Format { kZip, kTar };
enum class Filter { kNone, kGzip, kBzip2 };

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

base::Error MembersError() {
  return base::Error("skill archive exceeds " + std::to_string(kMaxSkillArchiveMembers) +
                     " members");
}
base::Error BytesError() {
  return base::Error("skill archive exceeds " + std::to_string(kMaxSkillArchiveBytes) +
                     " bytes decompressed");
}

base::Error ArchiveError(struct archive* a) {
  const char* text = archive_error_string(a);
  return base::Error(text != nullptr ? text : "archive read failed");
}

base::Result<std::string> Magic(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return base::Fail(base::PathError("open", path, errno));
  char buf[4];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n < 0) return base::Fail(base::PathError("read", path, errno));
  return std::string(buf, static_cast<size_t>(n));
}

base::Result<ArchivePtr> OpenArchive(const std::string& path, Format format, Filter filter) {
  ArchivePtr a(archive_read_new());
  if (a == nullptr) return base::Fail("archive reader could not be made");
  if (format == Format::kZip) {
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
  }
  switch (filter) {
    case Filter::kGzip:
      archive_read_support_filter_gzip(a.get());
      break;
    case Filter::kBzip2:
      archive_read_support_filter_bzip2(a.get());
      break;
    case Filter::kNone:
      archive_read_support_filter_none(a.get());
      break;
  }
  if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK) {
    return base::Fail(ArchiveError(a.get()));
  }
  return a;
}

// Regular files and folders; links (hard links included), devices and the like are skipped.
bool IsPlain(struct archive_entry* e) {
  const mode_t type = archive_entry_filetype(e);
  if (type == AE_IFDIR) return true;
  return type == AE_IFREG && archive_entry_hardlink(e) == nullptr;
}

std::string NameOf(struct archive_entry* e) {
  const char* name = archive_entry_pathname(e);
  return name != nullptr ? name : "";
}

// Opens (creating when missing, mode 0755) each folder of `segments` below `root` without
// following a link.
base::Result<Fd> OpenFolders(int root, const std::vector<std::string>& segments, size_t count,
                             const std::string& shown) {
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < count; ++i) {
    const std::string& seg = segments[i];
    bool made = ::mkdirat(current.get(), seg.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) return base::Fail(base::PathError("mkdir", shown, errno));
    Fd next(::openat(current.get(), seg.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return base::Fail(base::PathError("open", shown, errno));
    if (made) ::fchmod(next.get(), 0755);
    current = std::move(next);
  }
  return current;
}

base::Status WriteAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::PathError("write", path, errno));
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Copies the member's data, at most budget + 1 bytes; more than the budget fails.
base::Result<int64_t> CopyBounded(int fd, struct archive* a, int64_t budget,
                                  const std::string& path) {
  if (budget < 0) budget = 0;
  int64_t copied = 0;
  char buf[65536];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n < 0) return base::Fail(ArchiveError(a));
    if (n == 0) return copied;
    int64_t take = std::min<int64_t>(n, budget + 1 - copied);
    if (auto w = WriteAll(fd, buf, static_cast<size_t>(take), path); !w) {
      return std::unexpected(w.error());
    }
    copied += take;
    if (copied > budget) return base::Fail(BytesError());
  }
}

struct Extractor {
  std::string target;
  int target_fd = -1;
  std::optional<std::string> top;
  int64_t budget = kMaxSkillArchiveBytes;
  int64_t members = 0;

  base::Status Member(struct archive* a, struct archive_entry* e) {
    std::string name = StripTopDir(NameOf(e), top);
    if (name.empty()) return {};
    if (++members > kMaxSkillArchiveMembers) return base::Fail(MembersError());
    auto dest = SafeJoin(target, name);
    if (!dest) return std::unexpected(dest.error());
    auto rel = base::path::Rel(target, *dest);
    if (!rel) return std::unexpected(rel.error());
    std::vector<std::string> segments = CleanSegments(*rel);
    if (segments.empty()) return {};  // the target folder itself
    const bool is_dir = archive_entry_filetype(e) == AE_IFDIR;
    auto parent = OpenFolders(target_fd, segments, segments.size() - (is_dir ? 0 : 1), *dest);
    if (!parent) return std::unexpected(parent.error());
    if (is_dir) return {};
    const std::string& leaf = segments.back();
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    Fd out(::openat(parent->get(), leaf.c_str(), flags, 0600));
    if (out.get() < 0 && errno == EEXIST) {
      // A later member of the same name replaces the earlier file, never what a name points to.
      struct stat st;
      if (::fstatat(parent->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && ::unlinkat(parent->get(), leaf.c_str(), 0) == 0) {
        out = Fd(::openat(parent->get(), leaf.c_str(), flags, 0600));
      } else {
        errno = EEXIST;
      }
    }
    if (out.get() < 0) return base::Fail(base::PathError("open", *dest, errno));
    const mode_t mode = (archive_entry_perm(e) & 0111) != 0 ? 0755 : 0644;
    auto copied = CopyBounded(out.get(), a, budget, *dest);
    if (!copied) return std::unexpected(copied.error());
    budget -= *copied;
    if (::fchmod(out.get(), mode) != 0) return base::Fail(base::PathError("chmod", *dest, errno));
    return {};
  }
};

base::Status Extract(const std::string& archive, const std::string& target, int target_fd) {
  auto magic = Magic(archive);
  if (!magic) return std::unexpected(magic.error());
  const Format format = *magic == std::string("PK\x03\x04", 4) ? Format::kZip : Format::kTar;
  Filter filter = Filter::kNone;
  if (format == Format::kTar) {
    if (magic->size() >= 2 && (*magic)[0] == '\x1f' && (*magic)[1] == '\x8b') {
      filter = Filter::kGzip;
    } else if (magic->starts_with("BZh")) {
      filter = Filter::kBzip2;
    }
  }

  // First pass: count, add up the declared sizes (tar), and find the wrapping folder.
  std::vector<std::string> names;
  {
    auto a = OpenArchive(archive, format, filter);
    if (!a) return std::unexpected(a.error());
    int64_t count = 0, declared = 0;
    for (;;) {
      struct archive_entry* e = nullptr;
      int rc = archive_read_next_header(a->get(), &e);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return base::Fail(ArchiveError(a->get()));
      if (format == Format::kZip) {
        if (++count > kMaxSkillArchiveMembers) return base::Fail(MembersError());
        if (IsPlain(e)) names.push_back(NameOf(e));
        continue;
      }
      if (!IsPlain(e)) continue;
      if (++count > kMaxSkillArchiveMembers) return base::Fail(MembersError());
      declared += archive_entry_size(e);
      if (declared > kMaxSkillArchiveBytes) return base::Fail(BytesError());
      names.push_back(NameOf(e));
    }
  }

  Extractor x;
  x.target = target;
  x.target_fd = target_fd;
  x.top = ArchiveTopDir(names);
  auto a = OpenArchive(archive, format, filter);
  if (!a) return std::unexpected(a.error());
  for (;;) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a->get(), &e);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return base::Fail(ArchiveError(a->get()));
    if (!IsPlain(e)) continue;
    if (auto s = x.Member(a->get(), e); !s) return s;
  }
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // does not follow links
}

}  // namespace

std::vector<std::string> CleanSegments(std::string_view name) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

std::optional<std::string> ArchiveTopDir(const std::vector<std::string>& names) {
  std::optional<std::string> first;
  bool nested = false;
  for (const std::string& name : names) {
    std::vector<std::string> parts = CleanSegments(name);
    if (parts.empty()) continue;
    if (!first) {
      first = parts[0];
    } else if (*first != parts[0]) {
      return std::nullopt;
    }
    nested = nested || parts.size() > 1;
  }
  if (!nested) return std::nullopt;
  return first;
}

std::string StripTopDir(std::string_view name, const std::optional<std::string>& top) {
  if (!top) return std::string(name);
  std::vector<std::string> parts = CleanSegments(name);
  if (parts.empty() || parts[0] != *top) return std::string(name);
  std::string rest;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (i > 1) rest += "/";
    rest += parts[i];
  }
  return rest;
}

base::Result<std::string> SafeJoin(const std::string& target, std::string_view name) {
  std::string joined = base::path::Join({target, base::path::Clean("/" + std::string(name))});
  if (joined != target && !joined.starts_with(target + "/")) {
    return base::Fail("refusing archive member " + base::Quote(name));
  }
  return joined;
}

base::Status ExtractSkillArchive(const std::string& archive, const std::string& target_in) {
  const std::string target = AbsOrSelf(target_in);
  if (auto made = base::CreateDirectories(target, 0700); !made) return made;
  Fd fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  base::Status extracted = fd.get() < 0 ? base::Fail(base::PathError("open", target, errno))
                                        : Extract(archive, target, fd.get());
  if (!extracted) RemoveTree(target);
  return extracted;
}

base::Status ExtractAndReplace(const std::string& archive, const std::string& skill_dir) {
  const std::string parent = base::path::Dir(skill_dir);
  if (auto made = base::CreateDirectories(parent, 0700); !made) return made;
  // A skills folder that is a link would send the old folder's removal wherever it points.
  struct stat st;
  if (::lstat(parent.c_str(), &st) != 0) return base::Fail(base::PathError("lstat", parent, errno));
  if (S_ISLNK(st.st_mode)) {
    return base::Fail("refusing skills folder " + parent + ": it is a symbolic link");
  }
  std::string staging = base::path::Join({parent, ".skill-XXXXXX"});
  if (::mkdtemp(staging.data()) == nullptr) {
    return base::Fail(base::PathError("mkdir", staging, errno));
  }
  struct Cleanup {
    std::string path;
    ~Cleanup() { RemoveTree(path); }
  } cleanup{staging};
  const std::string stage = base::path::Join({staging, "stage"});
  if (auto s = ExtractSkillArchive(archive, stage); !s) return s;
  const std::string replaced = base::path::Join({staging, "replaced"});
  if (::rename(skill_dir.c_str(), replaced.c_str()) != 0) {
    int code = errno;
    if (code == EXDEV) {
      RemoveTree(skill_dir);
    } else if (code != ENOENT) {
      return base::Fail(base::PathError("rename", skill_dir, code));
    }
  }
  if (::rename(stage.c_str(), skill_dir.c_str()) != 0) {
    return base::Fail(base::PathError("rename", stage, errno));
  }
  return {};
}

}  // namespace agenttools
