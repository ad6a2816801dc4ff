// Mounting the memory stores: the folders, their markers, the full download and the removal.
#include "kiv/worker/memory_stores.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>

#include <kiv/api/sessions.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/path_predicates.h>
#include <kiv/base/quote.h>
#include <kiv/base/sha256.h>
#include <kiv/base/thread_start.h>
#include <kiv/sdk/agents.h>
#include <kiv/sdk/api_error.h>
#include <kiv/sdk/options.h>
#include <kiv/worker/memory_state.h>
#include <kiv/worker/worker.h>

namespace kiv::worker {

namespace path = base::path;

// The lower-case hex form is what gets compared with the hashes the server lists and with those of
// the folder's files.
std::string ContentSha(std::string_view content) { return base::HexLower(base::Sha256Of(content)); }

// Gives 0 for an error that is not an API error, so a caller testing for "below 500" has to rule
// out 0 separately.
int StatusOf(const base::Error& e) {
  const sdk::ApiError* api = e.As<sdk::ApiError>();
  return api ? api->status_code : 0;
}

std::string ApiMessage(const base::Error& e) {
  const sdk::ApiError* api = e.As<sdk::ApiError>();
  if (api == nullptr) return "connection error";
  if (!api->message.empty()) return api->message;
  return "status " + std::to_string(api->status_code);
}

std::string StripLeadingSlashes(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return std::string(p);
}

base::Error MemoryWriteFailure(std::string text) {
  return base::Error(std::move(text), std::make_shared<MemoryWriteError>());
}

base::Error NotSaved(std::string detail) {
  return MemoryWriteFailure("not saved to memory, so the change was not made: " +
                            std::move(detail));
}

base::Error NotConfirmed(std::string detail) {
  return MemoryWriteFailure(
      "the memory store did not confirm the change, so read the file again before you retry: " +
      std::move(detail));
}

// The calling thread is worker 0 and helpers fill the other places: n = 10 with a limit of 4
// starts up to three threads, n = 2 starts at most one. A worker that throws takes no more
// indexes, while the others carry on with the rest.
void RunLimited(size_t n, size_t limit, const std::function<void(size_t)>& fn) {
  if (n == 0) return;
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> failures(std::min(n, limit));
  // A failure (memory running out) stops the helper that met it and reaches the caller.
  auto work = [&](size_t helper) {
    try {
      // The atomic increment hands each index to exactly one worker.
      for (size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    } catch (...) {
      failures[helper] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  // Reserving up front means push_back cannot fail for want of memory while it holds a running
  // thread; destroying a thread that is still joinable ends the process.
  helpers.reserve(failures.size());
  for (size_t k = 1; k < failures.size(); ++k) {
    auto helper = base::StartThread([&work, k] { work(k); });
    // Without more helpers, those started and this thread share the work.
    if (!helper) break;
    helpers.push_back(std::move(*helper));
  }
  work(0);
  // The helpers use `next`, `failures` and `fn` by reference, so they must all have ended before
  // an exception leaves this function. If several workers failed, the one with the lowest number
  // is reported.
  for (std::thread& t : helpers) t.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

base::Status ListMemories(const base::Context& ctx, const sdk::Client& client,
                          const std::string& store_id, bool full, const sdk::RequestOptions& opts,
                          const Logger& log,
                          const std::function<void(const std::string& rel, ListedMemory)>& each) {
  api::BetaMemoryStoreMemoryListParams params;
  // This is a page size and not a cap, since the pager goes on to further pages. Full entries also
  // carry the content of the memory.
  params.limit = int64_t{full ? 20 : 100};
  params.view = std::string(full ? "full" : "basic");
  auto pager = client.beta().memory_stores().memories.ListAutoPaging(ctx, store_id, params, opts);
  while (pager.Next()) {
    json::Document doc = json::Document::Parse(std::string(pager.Current().RawJSON()));
    json::View item = doc.root();
    if (item.Get("type").String() != "memory") continue;
    const std::string path = item.Get("path").String();
    if (IsMemoryMarkerPath(path)) {
      log.Warn("the server listed the reserved marker path; skipping",
               {{"path", path}, {"memory_store_id", store_id}});
      continue;
    }
    each(StripLeadingSlashes(path),
         ListedMemory{item.Get("id").String(), item.Get("content_sha256").String(),
                      item.Get("content").String()});
  }
  // The loop ends the same way after the last page and after a failure, so the error must be
  // checked here. By then `each` may already have received part of the list.
  if (pager.Err()) return base::Fail(*pager.Err());
  return {};
}

std::string MemoryMarkerText(std::string_view store_id) {
  return "version 1\n" + std::string(store_id);
}

// Backslashes count as slashes and dots are resolved before comparing, so "x/../" followed by the
// marker name matches, while the same name inside a subfolder does not. Only the left side is
// folded, so kMemoryMarkerName has to be in folded form already.
bool IsMemoryMarkerPath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return base::Fold(path::Clean("/" + p)) == "/" + std::string(kMemoryMarkerName);
}

// A mutex cannot be woken by a context, so the wait runs in slices of 20 ms and looks at the
// context between them. The lock is tried first, so a free turn can be taken even under an ended
// context. After a cancelled wait held() is false, and the caller has to check it.
SessionMemoryStores::Turn::Turn(SessionMemoryStores& stores, const base::Context& ctx)
    : stores_(stores), lock_(stores.turn_, std::defer_lock) {
  while (!lock_.try_lock_for(std::chrono::milliseconds(20))) {
    if (ctx.Done()) return;
  }
}

SessionMemoryStores::Turn::~Turn() {
  // The lock is a member and is released only after this body, so the next holder cannot start
  // before the state is published.
  if (lock_.owns_lock()) stores_.PublishSavedState();
}

SessionMemoryStores::SessionMemoryStores(sdk::Client client, std::string workdir,
                                         Duration sync_interval, MemoryDeleteMode deletions,
                                         sdk::RequestOptions request_options, Logger log)
    : client_(std::move(client)),
      workdir_(std::move(workdir)),
      sync_interval_(sync_interval == Duration::zero() ? Duration(std::chrono::seconds(15))
                                                       : sync_interval),
      deletions_(deletions),
      req_opts_(std::move(request_options)),
      log_(std::move(log)),
      last_sync_(now()) {
  // The same options plus a limit for each request. Rebuild uses them, while the first download in
  // Mount runs with the plain ones.
  timed_req_opts_ = req_opts_;
  timed_req_opts_.push_back(sdk::option::WithRequestTimeout(kMemoryTransferLimit));
}

SessionMemoryStores::~SessionMemoryStores() { Dispose(); }

base::Result<std::unique_ptr<SessionMemoryStores>> NewSessionMemoryStores(
    sdk::Client client, std::string workdir, Duration sync_interval, MemoryDeleteMode deletions,
    sdk::RequestOptions request_options, Logger log) {
  KIV_RETURN_IF_ERROR(CheckMemorySyncInterval(sync_interval));
  return std::make_unique<SessionMemoryStores>(std::move(client), std::move(workdir), sync_interval,
                                               deletions, std::move(request_options),
                                               std::move(log));
}

std::vector<std::string> SessionMemoryStores::Roots() const {
  std::vector<std::string> out;
  for (const auto& s : stores_) out.push_back(s->files->Root().path);
  return out;
}

std::vector<std::string> SessionMemoryStores::ReadOnlyRoots() const {
  std::vector<std::string> out;
  for (const auto& s : stores_) {
    if (s->read_only) out.push_back(s->files->Root().path);
  }
  return out;
}

// Stops at the first store that fails. Stores mounted before it stay in `stores_`, and Dispose
// removes them later.
base::Status SessionMemoryStores::Download(const base::Context& ctx, json::View session) {
  const auto resources = api::BetaManagedAgentsSession(session).Resources();
  for (const auto& resource : resources.value) {
    auto memory = resource.AsAny().Get<api::BetaManagedAgentsMemoryStoreResource>();
    if (!memory) continue;
    if (auto s = Mount(ctx, *memory); !s) {
      std::string id = *memory->MemoryStoreID();
      std::string text = "memory store " + id + ": " + s.error().message();
      return base::Fail(base::Error::WithCause(
          std::move(text), s.error(), std::make_shared<SessionMemoryError>(id, s.error())));
    }
  }
  // Counted from the end of the download, so the time it took does not use up the first sync
  // interval.
  last_sync_ = now();
  return {};
}

// Opens the folder, refuses one that already exists, creates it, resolves its links and downloads
// into it. The store is added to `stores_` only when all of this has worked.
base::Status SessionMemoryStores::Mount(const base::Context& ctx,
                                        const api::BetaManagedAgentsMemoryStoreResource& resource) {
  const std::string id = *resource.MemoryStoreID();
  const std::string mount_path = *resource.MountPath();
  std::string root;
  if (!mount_path.empty()) {
    if (!base::IsPathLegal(mount_path)) {
      return base::Fail("mount_path is not a clean absolute path: " + base::Quote(mount_path));
    }
    root = mount_path;
  } else {
    const std::string name = *resource.Name();
    // With the work directory /w and the name "notes" this gives /w/memory/notes; an empty name is
    // replaced by the store's id.
    root = path::Clean(path::Join({workdir_, "memory", name.empty() ? id : name}));
  }
  KIV_ASSIGN_OR_RETURN(auto files, FileStore::Open(root, {.utf8_only = true}));
  auto store = std::make_unique<Store>();
  store->id = id;
  store->marker_sha = ContentSha(MemoryMarkerText(id));
  store->files = std::move(files);
  store->read_only = *resource.Access() == "read_only";
  const std::string shown = store->files->Root().path;
  // Checked before anything is created, so existing content is neither mixed with the download nor
  // removed at the end.
  if (!store->files->Root().removed_on_dispose) {
    return base::Fail("something already exists at the memory store's path: " + shown +
                      "; it must not exist when the session starts");
  }
  if (auto made = store->files->CreateRoot(); !made) {
    (void)store->files->Dispose();
    return base::Fail(base::Error::WithCause(
        "cannot create the memory store's folder: " + shown + ": " + made.error().message() +
            "; the worker host must make this mount path writable",
        made.error()));
  }
  // From here on the folder exists, so a failure has to remove it again before it is returned.
  auto fail = [&](base::Error e) -> base::Status {
    (void)store->files->Dispose();
    return base::Fail(std::move(e));
  };
  // The folder must exist for its links to be resolved, hence after CreateRoot. WriteFile compares
  // paths with this resolved form. The buffer comes from realpath and is released with free.
  char* real = ::realpath(shown.c_str(), nullptr);
  if (real == nullptr) return fail(base::PathError("realpath", shown, errno));
  store->real_root = real;
  std::free(real);
  if (auto s = StampAndPull(ctx, *store, req_opts_); !s) return fail(s.error());
  log_.Info("downloaded memories", {{"count", static_cast<int64_t>(store->baseline.size())},
                                    {"memory_store_id", id},
                                    {"dir", shown}});
  stores_.push_back(std::move(store));
  // Without this, FindUnsaved would compare with an empty baseline and report the files just
  // downloaded as unsaved.
  PublishSavedState();
  return {};
}

// A failure is logged and returned as false, so one bad file does not stop a download.
bool SessionMemoryStores::WriteLocal(Store& store, const std::string& rel, std::string_view content,
                                     PutOptions put) {
  base::Status s;
  // Asks the file system rather than comparing names, so a path that reaches the marker through a
  // link or another spelling is refused too.
  auto same = store.files->IsSameFile(rel, std::string(kMemoryMarkerName));
  if (!same) {
    s = base::Fail(same.error());
  } else if (*same) {
    s = base::Fail(MakeFileStoreError("is the file that marks the folder as a memory store", rel));
  } else {
    s = store.files->Put(rel, content, put);
  }
  if (!s) {
    log_.Warn("failed to write memory",
              {{"path", rel}, {"memory_store_id", store.id}, {"error", s.error().message()}});
    return false;
  }
  return true;
}

// Fills the folder from the server and starts the baseline afresh. The old records are dropped
// first, because they describe a folder state that no longer counts.
base::Status SessionMemoryStores::StampAndPull(const base::Context& ctx, Store& store,
                                               const sdk::RequestOptions& opts) {
  {
    std::lock_guard lock(store.mu);
    store.baseline.clear();
    store.sent.clear();
    store.to_restore.clear();
    store.pending_deletes.clear();
  }
  // The marker goes in before any memory, so a download that breaks off still leaves a folder that
  // can be recognised as this store's.
  KIV_RETURN_IF_ERROR(store.files->Put(std::string(kMemoryMarkerName), MemoryMarkerText(store.id)));
  return ListMemories(ctx, client_, store.id, true, opts, log_,
                      [&](const std::string& rel, Listed m) {
                        // The id is kept even if the file cannot be written, but the baseline gets
                        // an entry only after a successful write. Save needs both before it treats
                        // the memory as an existing one.
                        store.ids[rel] = m.id;
                        if (WriteLocal(store, rel, m.content)) store.baseline[rel] = m.sha;
                      });
}

// Merges nothing: listed memories are written over what the folder holds. The root is created
// first because the whole folder may be gone.
base::Status SessionMemoryStores::Rebuild(const base::Context& ctx, Store& store,
                                          const std::string& reason) {
  log_.Warn(reason + "; re-downloading the memory store folder instead of syncing",
            {{"root", store.files->Root().path}, {"memory_store_id", store.id}});
  KIV_RETURN_IF_ERROR(store.files->CreateRoot());
  return StampAndPull(ctx, store, timed_req_opts_);
}

// A path known to the store but absent from a snapshot was missing when the tool was cut off. With
// a baseline of a and b and a snapshot holding only a, b is marked for restoring. Unsettled sends
// count as known too. The snapshots are then dropped, so each is evaluated once.
void SessionMemoryStores::NoteMissingAtStops(Store& store) {
  std::lock_guard lock(store.mu);
  for (const auto& snapshot : store.on_disk_at_stops) {
    auto note = [&](const std::string& rel) {
      if (!snapshot.contains(rel)) store.to_restore[rel] = true;
    };
    for (const auto& [rel, sha] : store.baseline) note(rel);
    for (const auto& [rel, shas] : store.sent) note(rel);
  }
  store.on_disk_at_stops.clear();
}

base::Result<SessionMemoryStores::Scan> SessionMemoryStores::ScanMarker(Store& store) {
  // The marks are set before the folder is read, so the loop below can take back those for files
  // that are on disk again.
  NoteMissingAtStops(store);
  KIV_ASSIGN_OR_RETURN(auto tree, store.files->HashTree("/"));
  {
    std::lock_guard lock(store.mu);
    for (const auto& [rel, sha] : tree) store.to_restore.erase(rel);
  }
  Scan scan;
  auto it = tree.find(std::string(kMemoryMarkerName));
  // A missing or foreign marker is not an error here: the scan carries the reason and the caller
  // decides. An error result means that the folder could not be read.
  if (it == tree.end()) {
    scan.reason = "the marker file is gone";
  } else if (it->second != store.marker_sha) {
    scan.reason = "the marker file does not match this store";
  } else {
    scan.marker_good = true;
  }
  for (auto& [rel, sha] : tree) {
    if (!IsMemoryMarkerPath(rel)) scan.tree.emplace(rel, sha);
  }
  return scan;
}

// Builds a new object for each store and swaps the pointer, so a reader holding the previous one
// keeps a consistent view. The two mutexes are taken one after the other, never nested.
void SessionMemoryStores::PublishSavedState() {
  for (auto& store : stores_) {
    auto saved = std::make_shared<SavedState>();
    {
      std::lock_guard lock(store->mu);
      saved->baseline = store->baseline;
      saved->upload_errors = store->upload_errors;
    }
    std::lock_guard lock(store->saved_mu);
    store->after_last_turn = std::move(saved);
  }
}

// Runs once, whether called directly or by the destructor, and uploads nothing. A store that
// cannot be scanned or removed is logged, and the loop goes on with the next.
void SessionMemoryStores::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  for (auto& store : stores_) {
    const std::string root = store->files->Root().path;
    auto scan = ScanMarker(*store);
    if (!scan) {
      log_.Warn(
          "failed to remove the memory store folder",
          {{"root", root}, {"memory_store_id", store->id}, {"error", scan.error().message()}});
      continue;
    }
    // Without its own marker the folder may hold content that is not from this store, so it stays
    // on disk. If there are no files besides markers, nothing would be lost and removal goes
    // ahead.
    if (!scan->marker_good && !scan->tree.empty()) {
      log_.Warn(scan->reason + "; leaving the memory store folder on disk",
                {{"root", root}, {"memory_store_id", store->id}});
      continue;
    }
    if (auto s = store->files->Dispose(); !s) {
      log_.Warn("failed to remove the memory store folder",
                {{"root", root}, {"memory_store_id", store->id}, {"error", s.error().message()}});
    } else if (store->files->Root().removed_on_dispose) {
      log_.Info("removed memory store dir", {{"dir", root}, {"memory_store_id", store->id}});
    }
  }
}

}  // namespace kiv::worker
