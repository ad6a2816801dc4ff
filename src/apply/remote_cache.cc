#include "apply/remote_cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>

#include "apply/apply_lock.h"

namespace kiv::apply {
namespace {

// Makes `dir` (and its parents) and sets it to 0700; false when that fails.
bool MakePrivateDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  struct stat st {};
  // A link in the cache's place would send the unpacked sources elsewhere.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::chmod(dir.c_str(), 0700) == 0;
}

// The temporary folder as the standard library would find it, out of `env`: the first of TMPDIR,
// TMP, TEMP and TEMPDIR that is set, else /tmp; /tmp too when that names no folder.
std::string TemporaryDir(const base::Environment& env) {
  std::string dir = "/tmp";
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (std::optional<std::string> value = env.Get(name)) {
      dir = *value;
      break;
    }
  }
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir : "/tmp";
}

}  // namespace

base::Result<RemoteCache> RemoteCache::Open(const base::Environment& env) {
  if (base::Result<std::string> user = UserCacheDir(env)) {
    std::string dir = base::path::Join({*user, "quorvelid", "apply-remote"});
    if (MakePrivateDir(dir)) return RemoteCache(std::move(dir));
  }
  base::Result<base::ScratchFolder> temporary = base::ScratchFolder::Create(
      TemporaryDir(env), ".quorvelid-apply-remote-", /*follow_link=*/true);
  if (!temporary) {
    const base::OsError* os = temporary.error().As<base::OsError>();
    return base::Fail(
        "creating the remote source cache: " +
        std::error_code(os != nullptr ? os->code : EIO, std::generic_category()).message());
  }
  return RemoteCache(std::move(*temporary));
}

}  // namespace kiv::apply
