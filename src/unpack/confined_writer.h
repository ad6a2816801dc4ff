// Writing the members of an archive below one folder so that no member can land outside it:
// every folder on the way is opened relative to the one above it without following a link, and
// files are created exclusively, so a link that an earlier member or anyone else put in the tree
// is never written through. The readers of the archive formats stay with their callers, which
// choose names, modes and limits.
#ifndef KIV_UNPACK_CONFINED_WRITER_H_
#define KIV_UNPACK_CONFINED_WRITER_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/base/fd.h>

struct archive;
struct archive_entry;

namespace kiv::unpack {

// The parts of a member name between "/", without empty parts and ".".
std::vector<std::string> CleanSegments(std::string_view name);

class ConfinedWriter {
 public:
  // Opens `root`, an existing folder that must not be a symbolic link.
  static base::Result<ConfinedWriter> Open(const std::string& root);

  // Makes the folders `segments[0..count)` below the root, each one inside the one before, with
  // exactly `dir_mode` when it is made here; gives the last one (the root when count is 0).
  // `shown` names the member in errors. A part that exists as anything but a folder fails.
  base::Result<base::Fd> Folders(const std::vector<std::string>& segments, size_t count,
                                 mode_t dir_mode, const std::string& shown);

  // Creates the file named by `segments` (its folders as Folders makes them) for writing, with
  // `file_mode` before the umask. A regular file of that name from an earlier member is replaced;
  // anything else there (a folder, a link) fails the member.
  base::Result<base::Fd> CreateFile(const std::vector<std::string>& segments, mode_t dir_mode,
                                    mode_t file_mode, const std::string& shown);

 private:
  explicit ConfinedWriter(base::Fd root) : root_(std::move(root)) {}
  base::Fd root_;
};

// A reader of libarchive's, freed when dropped.
struct ArchiveReaderFree {
  void operator()(struct archive* a) const;
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveReaderFree>;

// Copies the data of the archive's current member to `fd`, at most `max` bytes (the rest of the
// member is left unread); gives the number of bytes written.
base::Result<int64_t> CopyMemberData(struct archive* a, int fd, int64_t max,
                                     const std::string& shown);

// The reader's last error as an Error ("archive read failed" when it has no text).
base::Error ArchiveError(struct archive* a);

// The member's name as stored ("" when it has none).
std::string EntryName(struct archive_entry* e);

// Regular files and folders; links (hard links included), devices, pipes and the like are not.
bool IsPlainEntry(struct archive_entry* e);

}  // namespace kiv::unpack

#endif  // KIV_UNPACK_CONFINED_WRITER_H_
