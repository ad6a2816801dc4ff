/*
 * Creates folders and files below an opened root folder and fills them with archive data.
 * CleanSegments splits a member's name, CreateFile has Folders walk or make all parts but the last
 * and creates the file in the folder it gets back, and CopyMemberData streams the current member
 * into a descriptor. The walk goes from one folder's descriptor to the next instead of looking up
 * a whole path again.
 */
#include "unpack/confined_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <kiv/base/files.h>

namespace kiv::unpack {
std::vector<std::string> CleanSegments(std::string_view name) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    // A leading, doubled or closing "/" yields an empty part: "/a//./b/" becomes "a", "b", and "/"
    // alone gives no segments, which CreateFile refuses.
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

base::Result<ConfinedWriter> ConfinedWriter::Open(const std::string& root) {
  KIV_ASSIGN_OR_RETURN(base::Fd fd, base::OpenFolder(root, /*follow_link=*/false));
  return ConfinedWriter(std::move(fd));
}

base::Result<base::Fd> ConfinedWriter::Folders(const std::vector<std::string>& segments,
                                               size_t count, mode_t dir_mode,
                                               const std::string& shown) {
  // Starts from a duplicate so that the caller gets a descriptor of its own, even for a count of
  // 0, and `root_` stays open for the next member.
  base::Fd current(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return base::Fail(base::PathError("open", shown, errno));
  for (size_t i = 0; i < count && i < segments.size(); ++i) {
    const std::string& seg = segments[i];
    bool made = ::mkdirat(current.get(), seg.c_str(), dir_mode) == 0;
    if (!made && errno != EEXIST) return base::Fail(base::PathError("mkdir", shown, errno));
    KIV_ASSIGN_OR_RETURN(base::Fd next, base::OpenFolderAt(current.get(), seg, shown));
    // With a umask of 077, mkdirat alone would turn 0755 into 0700. A folder that was already
    // there keeps its mode.
    if (made) ::fchmod(next.get(), dir_mode);  // the umask does not decide the tree's modes
    current = std::move(next);
  }
  return current;
}

base::Result<base::Fd> ConfinedWriter::CreateFile(const std::vector<std::string>& segments,
                                                  mode_t dir_mode, mode_t file_mode,
                                                  const std::string& shown) {
  if (segments.empty()) return base::Fail(base::PathError("open", shown, EISDIR));
  KIV_ASSIGN_OR_RETURN(auto parent, Folders(segments, segments.size() - 1, dir_mode, shown));
  const std::string& leaf = segments.back();
  // O_EXCL makes the open fail on whatever already has the name, a dangling link included, so
  // replacing a file takes the separate step below.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  base::Fd out(::openat(parent.get(), leaf.c_str(), flags, file_mode));
  if (out.get() < 0 && errno == EEXIST) {
    // A later member of the same name replaces the earlier file, never what a name points to.
    struct stat st;
    if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && ::unlinkat(parent.get(), leaf.c_str(), 0) == 0) {
      out = base::Fd(::openat(parent.get(), leaf.c_str(), flags, file_mode));
    } else {
      // The calls above may have set an errno of their own; the error reported is that the name is
      // taken.
      errno = EEXIST;
    }
  }
  if (out.get() < 0) return base::Fail(base::PathError("open", shown, errno));
  return out;
}

base::Result<int64_t> CopyMemberData(struct archive* a, int fd, int64_t max,
                                     const std::string& shown) {
  if (max < 0) max = 0;
  int64_t copied = 0;
  char buf[65536];
  // With a `max` of 100000 and full reads, the calls ask for 65536 and then 34464 bytes. A result
  // equal to `max` does not tell whether the member had more.
  while (copied < max) {
    la_ssize_t n =
        archive_read_data(a, buf, static_cast<size_t>(std::min<int64_t>(sizeof buf, max - copied)));
    if (n < 0) return base::Fail(ArchiveError(a));
    if (n == 0) break;
    KIV_RETURN_IF_ERROR(base::WriteAll(fd, std::string_view(buf, static_cast<size_t>(n)), shown));
    copied += n;
  }
  return copied;
}

void ArchiveReaderFree::operator()(struct archive* a) const { archive_read_free(a); }

base::Error ArchiveError(struct archive* a) {
  const char* text = archive_error_string(a);
  return base::Error(text != nullptr ? text : "archive read failed");
}

std::string EntryName(struct archive_entry* e) {
  const char* name = archive_entry_pathname(e);
  return name != nullptr ? name : "";
}

bool IsPlainEntry(struct archive_entry* e) {
  const mode_t type = archive_entry_filetype(e);
  if (type == AE_IFDIR) return true;
  // A hard link can be stored with the regular file type, so the type alone does not rule it out.
  return type == AE_IFREG && archive_entry_hardlink(e) == nullptr;
}

}  // namespace kiv::unpack
