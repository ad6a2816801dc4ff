/*
 * Makes a uniquely named folder and owns it until it is removed. Create opens the parent, then
 * tries random names until one is new, registering each with the signal clean-up as part of making
 * it. A non-empty path_ marks a folder still owned; Remove and the move constructor clear it, so
 * that the folder is removed by one owner.
 */
#include "kiv/base/scratch_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/staged_file.h>

namespace kiv::base {
namespace {

constexpr int kMaxNameTries = 100;

}  // namespace

Result<ScratchFolder> ScratchFolder::Create(const std::string& parent, std::string_view prefix,
                                            bool follow_link) {
  const std::string pattern = path::Join({parent, std::string(prefix) + "XXXXXX"});
  Result<Fd> folder = OpenFolder(parent, follow_link);
  if (!folder) {
    const OsError* os = folder.error().As<OsError>();
    // A failure without a system error code is reported as EIO.
    return Fail(PathError("mkdir", pattern, os != nullptr ? os->code : EIO));
  }
  ScratchFolder scratch;
  scratch.parent_ = std::move(*folder);
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    // Every string is built before the folder exists: once it does, nothing may fail before
    // it is owned here, where every way out removes it.
    std::string name = std::string(prefix) + RandomSuffix(6);
    std::string path = path::Join({parent, name});
    const int parent_fd = scratch.parent_.get();
    int made = -1;
    // The folder is made relative to the open parent, so renaming the parent meanwhile can't send
    // it elsewhere.
    RemoveOnSignal cleanup = RemoveOnSignal::Make(
        parent_fd, name, /*tree=*/true,
        [parent_fd, &name] { return ::mkdirat(parent_fd, name.c_str(), 0700); }, &made);
    if (made == 0) {
      scratch.cleanup_ = std::move(cleanup);
      scratch.path_ = std::move(path);
      return scratch;
    }
    // Only a name already taken is worth another try; any other failure would repeat.
    if (errno != EEXIST) return Fail(PathError("mkdir", pattern, errno));
  }
  return Fail(PathError("mkdir", pattern, EEXIST));
}

// The source's path is emptied explicitly, since its destructor would otherwise delete the folder
// now owned here.
ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : parent_(std::move(other.parent_)),
      path_(std::exchange(other.path_, {})),
      cleanup_(std::move(other.cleanup_)) {}

ScratchFolder::~ScratchFolder() { (void)Remove(); }

Status ScratchFolder::Remove() {
  if (path_.empty()) return {};
  // Cleared before the removal, so a failed one is not tried again by the destructor.
  const std::string path = std::exchange(path_, {});
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // links inside are removed, never followed
  // Released after the removal, so that a signal arriving midway still finds the folder
  // registered.
  cleanup_.Release();
  if (ec) return Fail(PathError("remove", path, ec.value()));
  return {};
}

}  // namespace kiv::base
