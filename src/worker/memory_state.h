// The per-store state of the mounted memory stores and the helpers their mount, sync and hook
// code share. Internal to src/worker.
#ifndef KIV_WORKER_MEMORY_STATE_H_
#define KIV_WORKER_MEMORY_STATE_H_

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/worker/memory_stores.h>

namespace kiv::worker {

inline constexpr auto kMemoryTransferLimit = std::chrono::seconds(30);

struct FileContent {
  std::string rel, sha;
  auto operator<=>(const FileContent&) const = default;
};

// What the last turn left as saved, for readers outside the turn.
struct SavedState {
  std::map<std::string, std::string> baseline;
  std::map<FileContent, std::string> upload_errors;
};

// One memory as the server listed it.
struct ListedMemory {
  std::string id, sha, content;
};

struct SessionMemoryStores::Store {
  std::string id;
  std::unique_ptr<FileStore> files;
  bool read_only = false;
  std::string real_root;   // the mount folder with its links resolved
  std::string marker_sha;  // the hash of the marker this store writes

  // Guards the maps against the store's own transfer tasks and the tool-stop hook.
  std::mutex mu;
  // Path -> the hash known to be the same in the folder and on the server.
  std::map<std::string, std::string> baseline;
  // Path -> content the server or the folder refused; not offered again.
  std::map<std::string, std::string> refused;
  std::map<FileContent, std::string> upload_errors;
  std::map<std::string, std::string> ids;
  // Path -> when a sync first saw it deleted locally.
  std::map<std::string, Clock::time_point> pending_deletes;
  // Path -> hashes sent whose outcome is not settled yet.
  std::map<std::string, std::vector<std::string>> sent;
  // Path -> the local hash just before a tool's write was sent.
  std::map<std::string, std::string> shas_before_write;
  // Folder snapshots taken when a tool was cut off.
  std::vector<std::map<std::string, std::string>> on_disk_at_stops;
  std::map<std::string, bool> to_restore;

  std::mutex saved_mu;
  std::shared_ptr<const SavedState> after_last_turn = std::make_shared<SavedState>();

  std::shared_ptr<const SavedState> Saved() {
    std::lock_guard lock(saved_mu);
    return after_last_turn;
  }
};

// The folder's files without marker paths, and whether its marker is the store's own.
struct SessionMemoryStores::Scan {
  std::map<std::string, std::string> tree;
  bool marker_good = false;
  std::string reason;
};

// The delete budget of one sync of one store.
struct SessionMemoryStores::DeletePass {
  MemoryDeleteMode mode;
  int limit = 0;
  bool final = false;
  int sent = 0, held = 0, skipped = 0;

  bool TakeSlot() {
    if (sent < limit) {
      ++sent;
      return true;
    }
    ++held;
    return false;
  }
};

// Holding the turn; its end publishes the saved state before the turn is released.
class SessionMemoryStores::Turn {
 public:
  // Waits for the turn as long as `ctx` lives.
  Turn(SessionMemoryStores& stores, const base::Context& ctx);
  ~Turn();
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  bool held() const { return lock_.owns_lock(); }

 private:
  SessionMemoryStores& stores_;
  std::unique_lock<std::timed_mutex> lock_;
};

std::string ContentSha(std::string_view content);
int StatusOf(const base::Error& e);
// The API error's message, "status <n>" when it has none, "connection error" for other errors.
std::string ApiMessage(const base::Error& e);
std::string StripLeadingSlashes(std::string_view p);
base::Error NotSaved(std::string detail);
base::Error NotConfirmed(std::string detail);
base::Error MemoryWriteFailure(std::string text);

// Runs fn(0..n-1), at most `limit` at once, and returns when all have finished. Never fails for
// want of threads: with fewer, the calling thread and those started share the work.
void RunLimited(size_t n, size_t limit, const std::function<void(size_t)>& fn);

// Hands each memory of a store to `each` by relative path, marker paths and prefixes left out.
base::Status ListMemories(const base::Context& ctx, const sdk::Client& client,
                          const std::string& store_id, bool full, const sdk::RequestOptions& opts,
                          const Logger& log,
                          const std::function<void(const std::string& rel, ListedMemory)>& each);

}  // namespace kiv::worker

#endif  // KIV_WORKER_MEMORY_STATE_H_
