/*
 * Stages a file under a temporary name, then renames or links it to its final one, or copies it
 * into a target that must keep its identity. Create makes and registers the file; the caller
 * writes, syncs and closes it before calling one of the placing methods. They share one piece of
 * state: an empty name_ means nothing is left to unlink, so a placed or moved-from object cannot
 * remove the finished file. ReplaceFileAt runs the whole sequence, while StageBeside leaves
 * writing and placing to its caller.
 */
#include "kiv/base/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include <kiv/base/files.h>
#include <kiv/base/in_place_copy.h>
#include <kiv/base/lexical_path.h>

namespace kiv::base {
namespace {

constexpr int kMaxNameTries = 100;

}  // namespace

// getrandom may be interrupted or return fewer bytes than asked, so the loop adds up what arrives.
// On any other error the partial value is thrown away and two 32-bit draws replace it.
uint64_t RandomBits() {
  uint64_t bits = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&bits);
  size_t got = 0;
  while (got < sizeof bits) {
    ssize_t n = ::getrandom(bytes + got, sizeof bits - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof bits) {
    std::random_device device;
    bits = (uint64_t{device()} << 32) ^ device();
  }
  return bits;
}

// Each letter uses up one base-62 digit of a single 64-bit draw. 62^10 is about 8.4e17 and fits,
// 62^11 does not, so letters past the tenth would be short of randomness.
std::string RandomSuffix(size_t count) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t bits = RandomBits();
  std::string out;
  for (size_t i = 0; i < count; ++i, bits /= kLetters.size())
    out += kLetters[bits % kLetters.size()];
  return out;
}

Result<StagedFile> StagedFile::Create(int dir, const NameMaker& make_name, mode_t mode,
                                      std::string shown_dir) {
  StagedFile staged;
  staged.dir_ = Fd(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (staged.dir_.get() < 0) return Fail(PathError("open", shown_dir, errno));
  std::string name;
  std::string shown;
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    // Every string is built before the file exists: once it does, nothing may fail before it
    // is owned here, where every way out removes it.
    name = make_name();
    shown = path::Join({shown_dir, name});
    const int dir_fd = staged.dir_.get();
    int fd = -1;
    // The opening call is handed to Make rather than run beforehand, which ties the file's
    // creation to its registration. fd stays -1 unless a file was opened.
    RemoveOnSignal cleanup = RemoveOnSignal::Make(
        dir_fd, name, /*tree=*/false,
        [dir_fd, &name, mode] {
          return ::openat(dir_fd, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        },
        &fd);
    if (fd >= 0) {
      staged.file_ = Fd(fd);
      staged.cleanup_ = std::move(cleanup);
      staged.shown_ = std::move(shown);
      staged.name_ = std::move(name);
      return staged;
    }
    // Only a taken name is worth another try. The check relies on errno still being the one openat
    // left.
    if (errno != EEXIST) return Fail(PathError("open", shown, errno));
  }
  return Fail(PathError("open", shown, EEXIST));
}

// name_ is exchanged rather than moved because a moved-from string has an unspecified value, and
// the source's destructor would unlink whatever name remained.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      file_(std::move(other.file_)),
      name_(std::exchange(other.name_, {})),
      shown_(std::move(other.shown_)),
      cleanup_(std::move(other.cleanup_)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // Discard must run before dir_ is overwritten, since the old temporary name is relative to the
    // old folder.
    Discard();
    dir_ = std::move(other.dir_);
    file_ = std::move(other.file_);
    name_ = std::exchange(other.name_, {});
    shown_ = std::move(other.shown_);
    cleanup_ = std::move(other.cleanup_);
  }
  return *this;
}

Status StagedFile::Write(std::string_view data) { return WriteAll(file_.get(), data, shown_); }

// Works before and after Close: through the descriptor while it is open, by name afterwards.
Status StagedFile::SetMode(mode_t mode) {
  const int rc = file_.get() >= 0 ? ::fchmod(file_.get(), mode)
                                  : ::fchmodat(dir_.get(), name_.c_str(), mode, 0);
  if (rc != 0) return Fail(PathError("chmod", shown_, errno));
  return {};
}

Status StagedFile::Sync() {
  if (::fsync(file_.get()) != 0) return Fail(PathError("sync", shown_, errno));
  return {};
}

// A second call does nothing. release() gives the number up before close, so that the destructor
// cannot close it again, even when close reports an error.
Status StagedFile::Close() {
  if (file_.get() < 0) return {};
  if (::close(file_.release()) != 0) return Fail(PathError("close", shown_, errno));
  return {};
}

Status StagedFile::Replace(const std::string& name, std::string_view shown) {
  const int dir = dir_.get();
  const char* from = name_.c_str();
  const char* to = name.c_str();
  if (cleanup_.Place([dir, from, to] { return ::renameat(dir, from, dir, to); }) != 0) {
    // Discard makes system calls that may change errno, so the code is saved first.
    const int code = errno;
    Discard();
    return Fail(PathError("rename", shown, code));
  }
  name_.clear();
  return {};
}

// Copies only when the target is a regular file that can be opened for writing and has a second
// link or a different owner or group. With st_nlink 1 and matching ids, a plain rename loses
// nothing.
Status StagedFile::ReplaceKeepingIdentity(const std::string& name, std::string_view shown) {
  // Not blocking, in case a pipe took the name meanwhile; such a target is replaced.
  Fd target(::openat(dir_.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat old_file;
  struct stat staged;
  // A file that cannot be opened for writing is replaced, as before.
  if (target.get() < 0 || ::fstat(target.get(), &old_file) != 0 || !S_ISREG(old_file.st_mode) ||
      ::fstatat(dir_.get(), name_.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0 ||
      (old_file.st_nlink == 1 && old_file.st_uid == staged.st_uid &&
       old_file.st_gid == staged.st_gid)) {
    return Replace(name, shown);
  }
  // file_ is write-only, so the contents are read back through a second descriptor.
  Fd contents(::openat(dir_.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (contents.get() < 0) {
    const int code = errno;
    Discard();
    return Fail(PathError("open", shown_, code));
  }
  Status copied = CopyIntoFile(contents.get(), shown_, target.get(), shown);
  Discard();
  return copied;
}

Result<bool> StagedFile::ClaimNew(const std::string& name, std::string_view shown) {
  const int dir = dir_.get();
  const char* from = name_.c_str();
  const char* to = name.c_str();
  const int claimed = cleanup_.Place([dir, from, to] {
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    // These three codes lead to the link fallback; others, EEXIST among them, go straight back to
    // the caller. linkat also reports a taken name as EEXIST, so both routes end in the same test
    // below.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // A file system without the no-replace rename: a hard link claims the name just as
    // exclusively, and the temporary name then goes.
    if (::linkat(dir, from, dir, to, 0) != 0) return -1;
    (void)::unlinkat(dir, from, 0);
    return 0;
  });
  if (claimed == 0) {
    name_.clear();
    return true;
  }
  const int code = errno;
  if (code == EEXIST) return false;
  return Fail(PathError("rename", shown, code));
}

// Can be called repeatedly. The name is unlinked before the registration is released, so the file
// is not left unregistered while it still exists.
void StagedFile::Discard() {
  file_.reset();
  if (!name_.empty()) (void)::unlinkat(dir_.get(), name_.c_str(), 0);
  cleanup_.Release();
  name_.clear();
}

Status ReplaceFileAt(int dir, const std::string& name, std::string_view data, mode_t mode,
                     const StagedFile::NameMaker& make_name, const std::string& shown_dir) {
  // On an early return the destructor of `staged` removes the temporary file. Sync comes before
  // Replace so that the name never reaches unflushed data, and SyncFolder comes last because the
  // rename itself changes the folder.
  KIV_ASSIGN_OR_RETURN(StagedFile staged, StagedFile::Create(dir, make_name, 0600, shown_dir));
  KIV_RETURN_IF_ERROR(staged.SetMode(mode));
  KIV_RETURN_IF_ERROR(staged.Write(data));
  KIV_RETURN_IF_ERROR(staged.Sync());
  KIV_RETURN_IF_ERROR(staged.Close());
  KIV_RETURN_IF_ERROR(staged.Replace(name, path::Join({shown_dir, name})));
  return SyncFolder(dir, shown_dir);
}

std::optional<StagedBeside> StageBeside(const std::string& path,
                                        const StagedFile::NameMaker& make_name, mode_t mode) {
  std::string target;
  std::optional<mode_t> kept;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    kept = st.st_mode & 07777;
    // A link stays a link: the file it points to is the one replaced.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    target = real;
    ::free(real);
  } else {
    struct stat link;
    // stat gives ENOENT both for a missing path and for a dangling link; lstat succeeds only for
    // the link.
    if (errno != ENOENT || ::lstat(path.c_str(), &link) == 0) return std::nullopt;
    target = path;
  }
  const std::string dir = path::Dir(target);
  Result<Fd> folder = OpenFolder(dir, /*follow_link=*/true);
  if (!folder) return std::nullopt;
  Result<StagedFile> staged = StagedFile::Create(folder->get(), make_name, mode, dir);
  if (!staged) return std::nullopt;
  // Replacing a file keeps its permissions, as writing into it would.
  if (kept) (void)staged->SetMode(*kept);
  return StagedBeside{std::move(*staged), path::Base(target)};
}

}  // namespace kiv::base
