// Access to everything below one root folder, as the memory-store folders need it. Every path is
// taken relative to the root and can never climb out of it: ".." is refused, and each folder on
// the way is opened from the one above it without following a link, so a symbolic link that
// anyone put in the tree is refused instead of being written or read through. Files are
// replaced through a temporary file that is flushed before it is renamed over the target, and
// the folder is flushed after, so a crash leaves the old file or the whole new one. Folder trees
// are hashed through a cache of the SHA-256 of files whose status has not changed.
#ifndef KIV_WORKER_FILE_STORE_H_
#define KIV_WORKER_FILE_STORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::worker {

// A refusal of the store: "path \"<rel>\" <reason>". Callers test for it with Error::As.
struct FileStoreError : base::ErrorPayload {
  FileStoreError(std::string r, std::string p) : reason(std::move(r)), rel_path(std::move(p)) {}
  std::string reason;
  std::string rel_path;  // as the caller passed it; the base name for refusals while hashing
};

base::Error MakeFileStoreError(std::string reason, std::string rel_path);

struct StoreRoot {
  std::string path;
  bool removed_on_dispose = false;
};

struct FileStoreOptions {
  bool utf8_only = false;  // Put and Get refuse contents that are not valid UTF-8
};

struct PutOptions {
  bool executable = false;  // mode 0700 in place of 0600
};

// True when `bytes` is valid UTF-8 (surrogates and overlong forms are not).
bool IsValidUtf8(std::string_view bytes);

class FileStore {
 public:
  // Makes `root` absolute and cleaned and notes whether it exists; creates nothing.
  static base::Result<std::unique_ptr<FileStore>> Open(const std::string& root,
                                                       FileStoreOptions options = {});

  // Creates the root folder and its missing ancestors (mode 0700).
  base::Status CreateRoot();
  StoreRoot Root() const { return {root_, removed_on_dispose_}; }
  // Removes the root and everything in it, only when it was missing at Open.
  base::Status Dispose();

  base::Status Put(const std::string& rel, std::string_view contents, PutOptions options = {});
  // The contents, or nothing (and no error) when the file does not exist.
  base::Result<std::optional<std::string>> Get(const std::string& rel);
  // The regular files of a folder's tree, store-relative.
  base::Result<std::set<std::string>> Ls(const std::string& rel);
  // The symbolic links of a tree (the path itself when it is one).
  base::Result<std::set<std::string>> FindSymlinks(const std::string& rel);
  // Store-relative path -> SHA-256 (hex) of every hashable regular file of a folder's tree.
  base::Result<std::map<std::string, std::string>> HashTree(const std::string& rel);
  // The SHA-256 (hex) of one file; empty when there is no file.
  base::Result<std::string> HashFile(const std::string& rel);
  base::Result<bool> IsSameFile(const std::string& a, const std::string& b);
  base::Status Move(const std::string& from, const std::string& to);
  // Removes the file or the whole tree, never following a link; a missing path is no failure.
  base::Status Remove(const std::string& rel);

  // The clock, in nanoseconds since the Unix epoch; replaceable for tests.
  std::function<int64_t()> now_ns;

 private:
  FileStore(std::string root, bool removed_on_dispose, FileStoreOptions options)
      : root_(std::move(root)), removed_on_dispose_(removed_on_dispose), opts_(options) {}

  struct Hashed {
    int64_t mtime_ns = 0, ctime_ns = 0, size = 0;
    std::string sha;
  };
  base::Result<std::string> HashViaCache(int dir, const std::string& name, const std::string& key,
                                         int64_t now);

  std::string root_;
  bool removed_on_dispose_;
  FileStoreOptions opts_;
  std::mutex hash_mu_;
  std::map<std::string, Hashed> hashes_;
};

}  // namespace kiv::worker

#endif  // KIV_WORKER_FILE_STORE_H_
