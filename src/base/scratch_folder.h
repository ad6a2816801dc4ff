// A folder that exists only while a run works in it (an archive being unpacked, a tree being
// staged before it is renamed into place): removed with everything in it when dropped, and by
// the signal clean-up (base/signal_cleanup.h) if a signal ends the process first.
#ifndef KIV_BASE_SCRATCH_FOLDER_H_
#define KIV_BASE_SCRATCH_FOLDER_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/base/fd.h>
#include <kiv/base/signal_cleanup.h>

namespace kiv::base {

class ScratchFolder {
 public:
  // A new folder named `prefix` and six random letters or digits inside `parent`, owner-only.
  // With `follow_link` false a `parent` that is a symbolic link is refused. The error names
  // the pattern: "mkdir <parent>/<prefix>XXXXXX: ...".
  static Result<ScratchFolder> Create(const std::string& parent, std::string_view prefix,
                                      bool follow_link);

  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();

  const std::string& path() const { return path_; }

  // Removes the folder with everything in it now (links inside are removed, never followed);
  // the error names the folder. Later calls, and dropping it, do nothing.
  Status Remove();

 private:
  ScratchFolder() = default;

  Fd parent_;
  std::string path_;
  RemoveOnSignal cleanup_;
};

}  // namespace kiv::base

#endif  // KIV_BASE_SCRATCH_FOLDER_H_
