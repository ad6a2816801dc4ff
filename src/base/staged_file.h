// A file written under a temporary name in its own folder and given its final name only once
// it is whole, so that no reader, and no run that stops part way, ever sees it half-written.
// The folder is held open and every call is made relative to it without following a link, so
// a writer confined to one folder stays there. While the temporary name exists it is
// registered with the signal clean-up (base/signal_cleanup.h), and on every way out that does
// not give the file its final name it is removed.
#ifndef KIV_BASE_STAGED_FILE_H_
#define KIV_BASE_STAGED_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/base/fd.h>
#include <kiv/base/signal_cleanup.h>

namespace kiv::base {

// 64 bits from the system's random source, for temporary names and the keys of hashes.
uint64_t RandomBits();

// `count` random letters and digits (at most 10), as a temporary name's random part.
std::string RandomSuffix(size_t count);

class StagedFile {
 public:
  // The temporary name to try next; each caller keeps its own pattern.
  using NameMaker = std::function<std::string()>;

  // A new file in the folder open as `dir` (the descriptor is duplicated), named by
  // `make_name`, which is asked again while a name is taken (at most 100 times). It is created
  // write-only and exclusively, without following a link, with `mode` before the umask.
  // `shown_dir` names the folder in errors ("open <shown_dir>/<name>: ...").
  static Result<StagedFile> Create(int dir, const NameMaker& make_name, mode_t mode,
                                   std::string shown_dir);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() { Discard(); }

  int fd() const { return file_.get(); }
  int dir() const { return dir_.get(); }
  // The temporary file's path as errors name it.
  const std::string& shown() const { return shown_; }

  Status Write(std::string_view data);
  // Exactly `mode`: unlike the creation mode, not narrowed by the umask.
  Status SetMode(mode_t mode);
  // Flushes the contents to disk, so that a crash after the rename cannot leave the final name
  // on an empty file.
  Status Sync();
  Status Close();

  // Renames the file over `name` in its folder (an entry there is replaced, a link itself
  // rather than what it points to). `shown` names the target in errors. On failure the
  // temporary file is removed. Once a signal has begun to end the process, no file is placed
  // any more: the call waits for the end (as ClaimNew and ReplaceKeepingIdentity do).
  Status Replace(const std::string& name, std::string_view shown);

  // As Replace, but a regular file at `name` whose identity a rename would change (it has
  // other hard links, or an owner or group other than the staged file's) keeps it: it is
  // truncated, the staged contents are copied into it and flushed (base/in_place_copy.h), and
  // the temporary file is removed. Call it once the file is whole.
  Status ReplaceKeepingIdentity(const std::string& name, std::string_view shown);

  // Gives the file the name `name` in its folder only if nothing has that name, never
  // replacing a file that appeared meanwhile: true when done, false when the name is taken.
  // After false or a failure the file is still staged, for another name or to be dropped.
  Result<bool> ClaimNew(const std::string& name, std::string_view shown);

  // Closes and removes the temporary file, unless it was renamed into place.
  void Discard();

 private:
  StagedFile() = default;

  Fd dir_;
  Fd file_;
  std::string name_;
  std::string shown_;
  RemoveOnSignal cleanup_;
};

// Replaces the entry `name` of the folder open as `dir` with a file that holds `data`, so that
// a reader sees the old entry or the whole new one: the file is staged under a name from
// `make_name`, flushed to disk and renamed over `name`, and the folder is flushed too. The
// entry is replaced whatever it is, a symbolic link itself rather than what it points to. The
// file gets exactly `mode`; `shown_dir` names the folder in errors.
Status ReplaceFileAt(int dir, const std::string& name, std::string_view data, mode_t mode,
                     const StagedFile::NameMaker& make_name, const std::string& shown_dir);

// A user-named file to be replaced as a whole.
struct StagedBeside {
  StagedFile file;
  std::string name;  // the entry to replace in the file's folder
};

// A staged file beside `path`, for a file the user named: when `path` is a symbolic link, the
// file it points to is the one replaced, and an existing file's permissions are kept (else
// the file gets `mode` before the umask). Nothing when the file must be written in place
// instead: a target that is no regular file (a device, a pipe), a dangling link, or a folder
// where no file can be made (writing in place then reports why).
std::optional<StagedBeside> StageBeside(const std::string& path,
                                        const StagedFile::NameMaker& make_name, mode_t mode);

}  // namespace kiv::base

#endif  // KIV_BASE_STAGED_FILE_H_
