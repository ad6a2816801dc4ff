// The memory stores of one served session, mounted as ordinary folders so that the agent's tools
// read and write memories as plain files. Each folder carries a marker file naming its store, is
// filled from the server's full listing at mount, is kept in step both ways while the session
// runs (the server's version wins a conflict), and is removed at the end after a last sync.
// Writes of the file tools into a writable folder reach the server before the file changes.
//
// One "turn" (a lock of capacity one) serialises syncs, flushes and the tools' writes; within a
// turn each store is handled by a task of its own, which fetches and uploads several files at
// once. Outcomes of sends that were not confirmed are settled against a later listing.
#ifndef KIV_WORKER_MEMORY_STORES_H_
#define KIV_WORKER_MEMORY_STORES_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/json/document.h>
#include <kiv/sdk/client_core.h>
#include <kiv/worker/file_store.h>
#include <kiv/worker/log.h>
#include <kiv/worker/requests.h>

namespace kiv::api {
class BetaManagedAgentsMemoryStoreResource;
}  // namespace kiv::api

namespace kiv::worker {

inline constexpr std::string_view kMemoryMarkerName = ".quorvelid-memory-store";

// The marker's content for a store: "version 1\n<id>".
std::string MemoryMarkerText(std::string_view store_id);
// Whether a relative or absolute path names the marker (in any spelling the volume may ignore).
bool IsMemoryMarkerPath(std::string_view path);

// How local deletions reach the server.
enum class MemoryDeleteMode {
  kPropagate = 0,  // a corroborated local deletion deletes the memory on the server
  kLogOnly = 1,    // only logged
  kDisabled = 2,   // never sent; counted at debug level
};

// The error of a mount that failed: "memory store <id>: <cause>", with the cause kept as its
// cause (and in `err`).
struct SessionMemoryError : base::ErrorPayload {
  SessionMemoryError(std::string id, base::Error cause)
      : memory_store_id(std::move(id)), err(std::move(cause)) {}
  std::string memory_store_id;
  base::Error err;
};

// A sentence for the agent that refuses or qualifies a memory write; the file tools show it as
// the result of the call.
struct MemoryWriteError : base::ErrorPayload {};

class SessionMemoryStores;

// Stores with nothing mounted yet; refuses a sync interval that CheckMemorySyncInterval
// refuses. Zero takes 15 s, a negative interval turns the periodic sync off.
base::Result<std::unique_ptr<SessionMemoryStores>> NewSessionMemoryStores(
    sdk::Client client, std::string workdir, Duration sync_interval, MemoryDeleteMode deletions,
    sdk::RequestOptions request_options, Logger log);

// One memory as the server listed it (memory_state.h).
struct ListedMemory;

// Used by one worker run: Download, SyncIfDue, FlushWrites and Cleanup are the run's own calls
// and must not overlap; the file tools' hooks (WriteFile, SaveChangedFiles, KeepMissing) may run
// on the tools' threads meanwhile, and wait their turn. The stores own their folders: Cleanup,
// or the destructor, removes the ones they created.
class SessionMemoryStores {
 public:
  using Clock = std::chrono::steady_clock;

  SessionMemoryStores(sdk::Client client, std::string workdir, Duration sync_interval,
                      MemoryDeleteMode deletions, sdk::RequestOptions request_options, Logger log);
  ~SessionMemoryStores();

  // Mounts every "memory_store" resource of the session, in order. The first failure ends the
  // call with a SessionMemoryError; stores mounted before it stay for Dispose.
  base::Status Download(const base::Context& ctx, json::View session);

  std::vector<std::string> Roots() const;
  std::vector<std::string> ReadOnlyRoots() const;

  // Syncs when one was asked for or the interval has passed since the last.
  void SyncIfDue(const base::Context& ctx);
  // Pushes local changes (never pulls), after settling unconfirmed sends.
  void FlushWrites(const base::Context& ctx);
  // The end of the session: with `final`, a last two-way sync (which also sends pending server
  // deletes); then a flush and the removal of the folders.
  void Cleanup(const base::Context& ctx, bool final);

  // The write hook of the file tools: false when the path is in no writable memory folder.
  // `previous` is the content the change was based on.
  base::Result<bool> WriteFile(const base::Context& ctx, const std::string& path,
                               std::string_view content, std::optional<std::string_view> previous);
  // Pushes what changed in the folders and gives a note naming memory files that are still not
  // saved and why (each entry once, until it changes); empty when there are none.
  std::string SaveChangedFiles(const base::Context& ctx);
  // Called when a tool was cut off: the files it left missing are restored from the server by
  // the next sync instead of being deleted there.
  void KeepMissing();

  // The clock of every timing decision; replaceable for tests.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

 private:
  struct Store;
  using Listed = ListedMemory;
  struct Scan;
  struct DeletePass;
  class Turn;
  using ListedMap = std::map<std::string, Listed>;

  // Mounting and the folders (memory_stores.cc).
  base::Status Mount(const base::Context& ctx,
                     const api::BetaManagedAgentsMemoryStoreResource& resource);
  base::Status StampAndPull(const base::Context& ctx, Store& store,
                            const sdk::RequestOptions& opts);
  base::Status Rebuild(const base::Context& ctx, Store& store, const std::string& reason);
  base::Result<Scan> ScanMarker(Store& store);
  void NoteMissingAtStops(Store& store);
  bool WriteLocal(Store& store, const std::string& rel, std::string_view content,
                  PutOptions put = {});
  void PublishSavedState();
  void Dispose();

  // Syncs and flushes (memory_sync.cc).
  base::Status SyncAll(const base::Context& ctx, bool final);
  void SyncStoreOrWarn(const base::Context& ctx, Store& store, bool final);
  base::Status SyncStore(const base::Context& ctx, Store& store, bool final);
  std::optional<std::string> SyncPath(const base::Context& ctx, Store& store,
                                      const std::string& rel, const Listed* r,
                                      std::optional<std::string> l,
                                      std::vector<std::pair<std::string, Listed>>& pulls);
  std::optional<std::string> CorroboratedDelete(const base::Context& ctx, Store& store,
                                                const std::string& rel, const Listed& r,
                                                const std::string& b, DeletePass& pass);
  void PullAll(const base::Context& ctx, Store& store,
               const std::vector<std::pair<std::string, Listed>>& pulls);
  base::Result<ListedMap> ListAndSettle(const base::Context& ctx, Store& store);
  std::optional<std::string> Upload(const base::Context& ctx, Store& store, const std::string& rel,
                                    const std::string& local, const Listed* existing);
  // A create (no `existing`) or an update with the precondition that the server still holds
  // `existing`'s content. The server's content hash on success.
  base::Result<std::string> Send(const base::Context& ctx, Store& store, const std::string& rel,
                                 std::string_view content, const Listed* existing);
  void NoteUploadError(Store& store, const std::string& rel, const std::string& sha,
                       std::string reason);
  void Flush(const base::Context& ctx, bool settle);
  base::Status FlushStore(const base::Context& ctx, Store& store, bool settle, bool repeat = true);

  // The tools' hooks (memory_hooks.cc).
  base::Status Save(const base::Context& ctx, Store& store, std::string rel,
                    std::string_view content, std::optional<std::string_view> previous);
  struct Unsaved {
    std::string path, sha, why;
    auto operator<=>(const Unsaved&) const = default;
  };
  std::vector<Unsaved> FindUnsaved();

  sdk::Client client_;
  std::string workdir_;
  Duration sync_interval_;
  MemoryDeleteMode deletions_;
  sdk::RequestOptions req_opts_, timed_req_opts_;
  Logger log_;
  std::vector<std::unique_ptr<Store>> stores_;
  std::timed_mutex turn_;
  std::atomic<bool> sync_soon_{false};
  Clock::time_point last_sync_;
  bool finished_ = false;
  bool disposed_ = false;
  // The unsaved files already shown to the agent (true) or held back for a later report.
  std::mutex reported_mu_;
  std::map<Unsaved, bool> reported_;
};

}  // namespace kiv::worker

#endif  // KIV_WORKER_MEMORY_STORES_H_
