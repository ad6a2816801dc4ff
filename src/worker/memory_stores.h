// The memory stores of one served session, mounted as ordinary folders so that the agent's tools
// read and write memories as plain files. Each folder carries a marker file naming its store, is
// filled from the server's full listing at mount, is kept in step both ways while the session
// runs (the server's version wins a conflict), and is removed at the end after a last sync.
// Writes of the file tools into a writable folder reach the server before the file changes.
#ifndef KIV_WORKER_MEMORY_STORES_H_
#define KIV_WORKER_MEMORY_STORES_H_

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "json/document.h"
#include "sdk/client.h"
#include "worker/file_store.h"
#include "worker/log.h"
#include "worker/requests.h"

namespace worker {

inline constexpr std::string_view kMemoryMarkerName = ".quorvelid-memory-store";

// The marker's content for a store: "version 1\n<id>".
std::string MemoryMarkerText(std::string_view store_id);
// Whether a relative or absolute path names the marker (in any spelling the volume may ignore).
bool IsMemoryMarkerPath(std::string_view path);

class SessionMemoryStores {
 public:
  using Clock = std::chrono::steady_clock;

  SessionMemoryStores(sdk::Client client, std::string workdir, Duration sync_interval,
                      sdk::RequestOptions request_options, Logger log);
  ~SessionMemoryStores();

  // Mounts every "memory_store" resource of the session, in order. The first failure ends the
  // call ("memory store <id>: <cause>"); stores mounted before it stay for Dispose.
  base::Status Download(const base::Context& ctx, json::View session);

  std::vector<std::string> Roots() const;
  std::vector<std::string> ReadOnlyRoots() const;

  // Syncs when one was asked for or the interval has passed since the last.
  void SyncIfDue(const base::Context& ctx);
  // Pushes local changes (never pulls).
  void FlushWrites(const base::Context& ctx);
  // The end of the session: with `final`, a last two-way sync; then a flush and the removal.
  void Cleanup(const base::Context& ctx, bool final);

  // The write hook of the file tools: false when the path is in no writable memory folder.
  base::Result<bool> WriteFile(const base::Context& ctx, const std::string& path,
                               std::string_view content, std::optional<std::string_view> previous);

 private:
  struct Store;
  base::Status Mount(const base::Context& ctx, json::View resource);
  base::Status StampAndPull(const base::Context& ctx, Store& store,
                            const sdk::RequestOptions& opts);
  base::Status SyncAll(const base::Context& ctx, bool final);
  base::Status SyncStore(const base::Context& ctx, Store& store, bool final);
  base::Status FlushStore(const base::Context& ctx, Store& store);
  base::Status Save(const base::Context& ctx, Store& store, std::string rel,
                    std::string_view content, std::optional<std::string_view> previous);
  // Sends a create (no `existing_sha`) or an update with the content precondition.
  base::Result<std::string> Send(const base::Context& ctx, Store& store, const std::string& rel,
                                 std::string_view content, const std::string& existing_id,
                                 const std::string& existing_sha);
  bool WriteLocal(Store& store, const std::string& rel, std::string_view content,
                  PutOptions put = {});
  void Dispose();

  sdk::Client client_;
  std::string workdir_;
  Duration sync_interval_;
  sdk::RequestOptions req_opts_, timed_req_opts_;
  Logger log_;
  std::vector<std::unique_ptr<Store>> stores_;
  std::timed_mutex turn_;
  std::atomic<bool> sync_soon_{false};
  Clock::time_point last_sync_;
  bool disposed_ = false;
};

}  // namespace worker

#endif  // KIV_WORKER_MEMORY_STORES_H_
