// Keeping the memory folders and their stores in step: the two-way sync, the flush that only
// pushes, the settling of sends whose outcome was not confirmed, and the session's last sync.
#include <algorithm>
#include <set>

#include <kiv/sdk/agents.h>
#include <kiv/worker/memory_state.h>
#include <kiv/worker/memory_stores.h>

namespace kiv::worker {

using std::chrono::seconds;

namespace {

// A file missing from the folder must stay missing this long, counted from the first sync that saw
// it gone, before its memory is deleted on the server. The final sync does not wait.
constexpr auto kDeleteGrace = seconds(30);
constexpr size_t kParallelPulls = 16;
// Both limits apply per store, and stores run side by side, so three stores can have up to 96
// flush uploads under way. Uploads made by a two-way sync go one path at a time instead.
constexpr size_t kParallelUploads = 32;

// A context with `ctx`'s values that outlives its cancellation but not its deadline, limited
// to its own 30 s: a request already sent completes, so that its outcome is known.
struct WriteContext {
  // With 10 s left on the caller's deadline the request gets 10 s; with no deadline, or a later
  // one, its own limit decides.
  explicit WriteContext(const base::Context& ctx)
      : outer(ctx.Deadline() ? ctx.WithoutCancel().WithDeadline(*ctx.Deadline())
                             : ctx.WithoutCancel().WithCancel()),
        inner(outer.context.WithTimeout(kMemoryTransferLimit)) {}
  ~WriteContext() {
    inner.cancel();
    outer.cancel();
  }
  // The order of declaration matters: inner is built from outer's context, so outer must be
  // initialised first.
  base::Context::WithCancelResult outer, inner;
};

}  // namespace

// The flag is cleared before the sync starts, so a request raised while it runs is kept for the
// next call.
void SessionMemoryStores::SyncIfDue(const base::Context& ctx) {
  if (sync_soon_.exchange(false) || now() - last_sync_ >= sync_interval_) {
    (void)SyncAll(ctx, false);
  }
}

void SessionMemoryStores::FlushWrites(const base::Context& ctx) {
  Turn turn(*this, ctx);
  if (!turn.held()) return;
  Flush(ctx, true);
}

// The status only tells whether the turn was obtained. A store that fails is logged by its own
// task and does not stop the others.
base::Status SessionMemoryStores::SyncAll(const base::Context& ctx, bool final) {
  Turn turn(*this, ctx);
  if (!turn.held()) return base::Fail(ctx.Err().value_or(base::Error("no turn")));
  RunLimited(stores_.size(), stores_.size(),
             [&](size_t i) { SyncStoreOrWarn(ctx, *stores_[i], final); });
  // Taken after the stores are done, so the interval runs from the end of one sync to the check
  // for the next, and a slow sync is not followed at once by another.
  last_sync_ = now();
  return {};
}

void SessionMemoryStores::SyncStoreOrWarn(const base::Context& ctx, Store& store, bool final) {
  if (auto s = SyncStore(ctx, store, final); !s && !ctx.Done()) {
    log_.Warn("memory sync failed",
              {{"memory_store_id", store.id}, {"error", s.error().message()}});
  }
}

// A three-way comparison by content hash: what the server lists, what the folder holds, and the
// baseline, the content both sides last agreed on. With baseline A, a file B and server A mean a
// local edit to upload; a file A and server C mean a pull; B and C together are a conflict that
// the server wins. Must run inside a turn.
base::Status SessionMemoryStores::SyncStore(const base::Context& ctx, Store& store, bool final) {
  KIV_ASSIGN_OR_RETURN(auto scan, ScanMarker(store));
  if (!scan.marker_good) {
    // Without a good marker the folder's state proves nothing about deletions. An empty folder can
    // be filled again; one that still has files is left alone so that nothing in it is
    // overwritten.
    if (scan.tree.empty()) return Rebuild(ctx, store, "the folder or its marker is gone");
    log_.Warn(scan.reason +
                  "; leaving the memory store folder as found and not syncing. Delete it to "
                  "recover — the server copy is intact.",
              {{"root", store.files->Root().path}, {"memory_store_id", store.id}});
    return {};
  }
  KIV_ASSIGN_OR_RETURN(auto listed, ListAndSettle(ctx, store));
  // Two or more known files vanishing together is taken as loss of the folder's content, not as
  // deletions to pass on. A single known file that vanishes goes through the normal delete checks.
  if (scan.tree.empty() && store.baseline.size() >= 2) {
    return Rebuild(ctx, store, "every memory file is gone at once");
  }
  NoteMissingAtStops(store);
  const int n = static_cast<int>(store.baseline.size());
  // The cap on deletes per sync is a quarter of the known files, kept between 8 and 50: 10 files
  // give 8, 100 give 25, 1000 give 50.
  DeletePass pass{.mode = deletions_, .limit = std::max(8, std::min(n / 4, 50)), .final = final};
  // Reasons noted by earlier attempts are dropped, because the uploads below record them afresh.
  // Only those for content the server refused stay, since that content is not sent again and its
  // reason would be lost.
  for (auto it = store.upload_errors.begin(); it != store.upload_errors.end();) {
    auto r = store.refused.find(it->first.rel);
    if (r == store.refused.end() || r->second != it->first.sha) {
      it = store.upload_errors.erase(it);
    } else {
      ++it;
    }
  }
  // The paths are copied into a set of their own because the loop below adds and erases baseline
  // entries while it runs.
  std::set<std::string> paths;
  for (const auto& [rel, m] : listed) paths.insert(rel);
  for (const auto& [rel, sha] : scan.tree) paths.insert(rel);
  for (const auto& [rel, sha] : store.baseline) paths.insert(rel);
  std::vector<std::pair<std::string, Listed>> pulls;
  for (const std::string& rel : paths) {
    if (ctx.Done()) break;
    auto r = listed.find(rel);
    const Listed* remote = r != listed.end() ? &r->second : nullptr;
    auto l = scan.tree.find(rel);
    std::optional<std::string> local =
        l != scan.tree.end() ? std::optional<std::string>(l->second) : std::nullopt;
    auto b = store.baseline.find(rel);
    std::optional<std::string> base =
        b != store.baseline.end() ? std::optional<std::string>(b->second) : std::nullopt;
    // A file marked for restoring is fetched again instead of being treated as deleted. Its
    // baseline and mark stay until PullAll has written it, so a failed fetch is retried by the
    // next sync.
    if (remote && !local && store.to_restore[rel]) {
      store.pending_deletes.erase(rel);
      pulls.emplace_back(rel, *remote);
      continue;
    }
    if (!remote) store.to_restore.erase(rel);
    // The path's new baseline; an empty value drops the entry, so the path counts as unknown to
    // both sides next time.
    std::optional<std::string> keep;
    // A deletion is considered only if the server still holds exactly the content last agreed on;
    // a version changed elsewhere is restored by SyncPath instead.
    if (!local && base && remote && remote->sha == *base && !store.read_only) {
      keep = CorroboratedDelete(ctx, store, rel, *remote, *base, pass);
    } else {
      keep = SyncPath(ctx, store, rel, remote, local, pulls);
    }
    if (keep) {
      store.baseline[rel] = *keep;
    } else {
      store.baseline.erase(rel);
    }
  }
  // Pulls dropped here are not lost: their baselines were not advanced, so the next sync finds the
  // same differences.
  if (ctx.Done()) return base::Fail(*ctx.Err());
  PullAll(ctx, store, pulls);
  if (pass.skipped > 0) {
    log_.Debug("server deletes are disabled; locally deleted memories stay on the server",
               {{"count", pass.skipped}, {"memory_store_id", store.id}});
  }
  if (pass.held > 0) {
    log_.Warn("delete cap reached: " +
                  std::string(pass.mode == MemoryDeleteMode::kLogOnly ? "would send" : "sent") +
                  " " + std::to_string(pass.sent) + " deletes, held " + std::to_string(pass.held) +
                  " for later syncs",
              {{"memory_store_id", store.id}});
  }
  return {};
}

// Decides one path from the server's entry r, the local hash l and the baseline b, and returns the
// baseline to keep. Pulls are only queued, and return the old baseline, because PullAll advances
// it once the file is written.
std::optional<std::string> SessionMemoryStores::SyncPath(
    const base::Context& ctx, Store& store, const std::string& rel, const Listed* r,
    std::optional<std::string> l, std::vector<std::pair<std::string, Listed>>& pulls) {
  // The file is present, so a later disappearance starts a new grace period.
  if (l) store.pending_deletes.erase(rel);
  auto b_it = store.baseline.find(rel);
  const std::optional<std::string> b =
      b_it != store.baseline.end() ? std::optional<std::string>(b_it->second) : std::nullopt;
  // Refusals are tied to the content's hash, so an edited file is tried again while the same bytes
  // are not.
  auto refused = [&](const std::string& sha) {
    auto it = store.refused.find(rel);
    return it != store.refused.end() && it->second == sha;
  };
  std::vector<Attr> where = {{"path", rel}, {"memory_store_id", store.id}};
  if (r == nullptr) {
    if (!l) {
      store.pending_deletes.erase(rel);
      return std::nullopt;
    }
    if (b && *l == *b) {
      // Deleted on the server and unchanged here: remove it, unless it changed meanwhile.
      auto now_sha = store.files->HashFile(rel);
      // If the file cannot be read, the baseline stays and the next sync tries the removal again.
      if (!now_sha) return b;
      if (now_sha->empty()) return std::nullopt;
      if (*now_sha == *b) {
        if (auto rm = store.files->Remove(rel); !rm) {
          log_.Warn(
              "failed to remove memory deleted remotely",
              {{"path", rel}, {"memory_store_id", store.id}, {"error", rm.error().message()}});
          return b;
        }
        return std::nullopt;
      }
      // The file was edited after the scan, so it is no longer the content the server deleted; it
      // is handled below as a local edit.
      l = *now_sha;
    }
    if (b) {
      if (store.read_only) {
        log_.Warn(
            "memory deleted remotely but edited locally; keeping the file, which a read-only "
            "store cannot push",
            where);
        // Dropping the baseline makes this warning appear once: later syncs see an unknown local
        // file and pass over it silently.
        return std::nullopt;
      }
      if (refused(*l)) return std::nullopt;
      log_.Info("memory deleted remotely but edited locally; re-creating it from the file", where);
      return Upload(ctx, store, rel, *l, nullptr);
    }
    if (store.read_only || refused(*l)) return std::nullopt;
    return Upload(ctx, store, rel, *l, nullptr);
  }
  // True for a memory with no baseline, or one whose server content moved on while the file still
  // exists. A file that is missing but has a baseline is a local deletion and is handled at the
  // end.
  if ((l || !b) && (!b || r->sha != *b)) {  // changed on the server
    // Both sides already hold the same content, so the baseline is adopted without a transfer.
    if (l && *l == r->sha) return r->sha;
    if (l && (!b || *l != *b)) {
      log_.Warn("memory changed both locally and remotely; keeping the remote version", where);
    }
    pulls.emplace_back(rel, *r);
    return b;
  }
  // From here on b is set, since a path without one was handled above, and if the file exists the
  // server still holds b.
  if (l) {  // unchanged on the server
    if (!store.read_only && *l != *b && !refused(*l)) {
      if (auto sent = Upload(ctx, store, rel, *l, r)) return sent;
    }
    // After a failed upload the baseline remains the server's content, so the edit still shows as
    // a difference and can be sent again.
    return r->sha;
  }
  if (r->sha != *b) {
    log_.Warn("memory deleted locally but changed remotely; restoring the remote version", where);
    store.pending_deletes.erase(rel);
    pulls.emplace_back(rel, *r);
  }
  return b;
}

// Sends a deletion only after several checks agree that the file is really gone. Returns b to keep
// the memory known, or nothing once the server no longer has it.
std::optional<std::string> SessionMemoryStores::CorroboratedDelete(
    const base::Context& ctx, Store& store, const std::string& rel, const Listed& r,
    const std::string& b, DeletePass& pass) {
  if (pass.mode == MemoryDeleteMode::kDisabled) {
    ++pass.skipped;
    return b;
  }
  // emplace keeps the time of the first sighting. A file seen missing at 0 s is held by a sync at
  // 15 s and may be deleted by one at 30 s.
  auto first = store.pending_deletes.emplace(rel, now()).first->second;
  if (!pass.final && now() - first < kDeleteGrace) return b;
  // Deletes are never sent from a folder that lost its marker, nor for a file that is back.
  auto marker = store.files->HashFile(std::string(kMemoryMarkerName));
  if (!marker || *marker != store.marker_sha) return b;
  auto current = store.files->HashFile(rel);
  // A failed read is no proof that the file is gone; only an empty hash means that.
  if (!current) return b;
  if (!current->empty()) {
    store.pending_deletes.erase(rel);
    return b;
  }
  // The slot is taken after the other checks, so files that fail them do not use up the cap. A
  // held file keeps its first-seen time and needs no new wait.
  if (!pass.TakeSlot()) return b;
  if (pass.mode == MemoryDeleteMode::kLogOnly) {
    log_.Info("log-only: sync would delete this memory on the server",
              {{"path", rel}, {"memory_store_id", store.id}});
    return b;
  }
  api::BetaMemoryStoreMemoryDeleteParams params;
  // The server deletes only if it still holds this content, which covers a change made since the
  // listing.
  params.expected_content_sha256 = b;
  auto del =
      client_.beta().memory_stores().memories.Delete(ctx, store.id, r.id, params, timed_req_opts_);
  const int status = del ? 0 : StatusOf(del.error());
  // A 404 means the memory is already gone, which is the wanted result, but it is not logged as a
  // deletion of ours.
  if (del || status == 404) {
    if (del) log_.Info("propagated local deletion", {{"path", rel}, {"memory_store_id", store.id}});
    store.pending_deletes.erase(rel);
    return std::nullopt;
  }
  if (status == 409 || status == 412) {
    log_.Warn("memory deleted locally but changed remotely; keeping the remote version",
              {{"path", rel}, {"memory_store_id", store.id}});
  } else {
    log_.Warn("failed to delete memory",
              {{"path", rel}, {"memory_store_id", store.id}, {"error", del.error().message()}});
  }
  // The baseline and the pending entry both survive a failure. The next sync retries, or restores
  // the file if the listing then shows other content.
  return b;
}

// Fetches the queued memories and writes them to the folder. A 404 is passed over quietly: the
// memory was deleted after the listing, and the next sync handles that.
void SessionMemoryStores::PullAll(const base::Context& ctx, Store& store,
                                  const std::vector<std::pair<std::string, Listed>>& pulls) {
  RunLimited(pulls.size(), kParallelPulls, [&](size_t i) {
    const auto& [rel, m] = pulls[i];
    api::BetaMemoryStoreMemoryGetParams params;
    params.view = std::string("full");
    auto got =
        client_.beta().memory_stores().memories.Get(ctx, store.id, m.id, params, timed_req_opts_);
    if (!got) {
      if (StatusOf(got.error()) != 404) {
        log_.Warn("failed to fetch memory content",
                  {{"path", rel}, {"memory_store_id", store.id}, {"error", got.error().message()}});
      }
      return;
    }
    json::Document doc = json::Document::Parse(std::string(got->RawJSON()));
    if (WriteLocal(store, rel, doc.root().Get("content").String())) {
      std::lock_guard lock(store.mu);
      // The hash comes from the fetched memory, not the listing, since the content may have
      // changed in between. It is set only after the file was written; otherwise the unwritten
      // version would look like a local edit.
      store.baseline[rel] = doc.root().Get("content_sha256").String();
      store.to_restore.erase(rel);
    }
  });
}

// Lists the store and uses the result to settle sends that ended without a confirmed outcome. If a
// sent hash X is now what the server holds, X becomes the baseline; if not, the record is dropped
// and the file is compared as usual.
base::Result<SessionMemoryStores::ListedMap> SessionMemoryStores::ListAndSettle(
    const base::Context& ctx, Store& store) {
  ListedMap listed;
  KIV_RETURN_IF_ERROR(
      ListMemories(ctx, client_, store.id, false, timed_req_opts_, log_,
                   [&](const std::string& rel, Listed m) { listed[rel] = std::move(m); }));
  std::lock_guard lock(store.mu);
  store.ids.clear();
  for (const auto& [rel, m] : listed) store.ids[rel] = m.id;
  for (auto it = store.sent.begin(); it != store.sent.end();) {
    const std::string& rel = it->first;
    auto m = listed.find(rel);
    // Several attempts for one path may be open, and any of them may be the one that arrived.
    const bool landed = m != listed.end() && std::find(it->second.begin(), it->second.end(),
                                                       m->second.sha) != it->second.end();
    if (landed) {
      auto before = store.shas_before_write.find(rel);
      if (before != store.shas_before_write.end()) {
        // The local file does not show the write yet: settle it later.
        auto current = store.files->HashFile(rel);
        // Here the server has new content N while the file still holds the old O or is missing.
        // Making N the baseline now would turn O into a local edit of N and upload it over the new
        // version.
        if (current && (current->empty() || *current == before->second)) {
          ++it;
          continue;
        }
      }
      store.baseline[rel] = m->second.sha;
    }
    store.shas_before_write.erase(rel);
    it = store.sent.erase(it);
  }
  return listed;
}

void SessionMemoryStores::NoteUploadError(Store& store, const std::string& rel,
                                          const std::string& sha, std::string reason) {
  std::lock_guard lock(store.mu);
  // Keyed by path and content hash, so a reason does not carry over to an edited file.
  store.upload_errors[FileContent{rel, sha}] = std::move(reason);
}

// Reads the file afresh and sends it. `local` is the hash from the scan and only keys refusals and
// error notes; the result is the server's hash of what was sent, or nothing if no save was
// confirmed.
std::optional<std::string> SessionMemoryStores::Upload(const base::Context& ctx, Store& store,
                                                       const std::string& rel,
                                                       const std::string& local,
                                                       const Listed* existing) {
  const std::vector<Attr> where = {{"path", rel}, {"memory_store_id", store.id}};
  auto refuse = [&](const base::Error& e) {
    {
      std::lock_guard lock(store.mu);
      store.refused[rel] = local;
    }
    std::vector<Attr> attrs = where;
    attrs.emplace_back("rejection", e.message());
    log_.Warn(
        "the server rejected this memory file, so it stays un-synced until its content "
        "changes",
        std::move(attrs));
  };
  auto content = store.files->Get(rel);
  if (!content) {
    // A file that the file store itself will not read is treated like a server refusal: the reason
    // is noted and the same content is not tried again.
    if (const FileStoreError* fe = content.error().As<FileStoreError>(); fe && !local.empty()) {
      NoteUploadError(store, rel, local, "the file " + fe->reason);
      refuse(content.error());
    } else {
      std::vector<Attr> attrs = where;
      attrs.emplace_back("error", content.error().message());
      log_.Warn("failed to upload memory", std::move(attrs));
    }
    return std::nullopt;
  }
  // The file vanished after the scan; a later sync judges whether that is a deletion.
  if (!*content) return std::nullopt;
  {
    std::lock_guard lock(store.mu);
    // The content being sent now comes from the file itself, so settling this send need not wait
    // for the file to catch up.
    store.shas_before_write.erase(rel);
  }
  auto sent = Send(ctx, store, rel, **content, existing);
  if (sent) return *sent;
  const int status = StatusOf(sent.error());
  // Failures that may pass by themselves, such as 408, 429, 5xx or no HTTP status, are only
  // logged; the others get a reason noted for this content.
  if (status != 0 && status < 500 && status != 408 && status != 429) {
    NoteUploadError(store, rel, local, ApiMessage(sent.error()));
  }
  if (ctx.Done()) return std::nullopt;
  // The memory was deleted since it was listed, so it is created instead. This repeats at most
  // once, because the second call has no `existing`.
  if (existing != nullptr && status == 404) return Upload(ctx, store, rel, local, nullptr);
  if (existing != nullptr && status == 409) {
    log_.Warn(
        "memory changed both locally and remotely; the upload was refused and the local edit "
        "loses",
        where);
  } else if ((status == 400 || status == 413) && !local.empty()) {
    refuse(sent.error());
  } else {
    std::vector<Attr> attrs = where;
    attrs.emplace_back("error", sent.error().message());
    log_.Warn("failed to upload memory", std::move(attrs));
  }
  return std::nullopt;
}

// The hash is recorded in `sent` before the request goes out, so that a lost reply can be settled
// by ListAndSettle. Success clears the record and a refusal takes it back; other errors leave it
// for the next listing.
base::Result<std::string> SessionMemoryStores::Send(const base::Context& ctx, Store& store,
                                                    const std::string& rel,
                                                    std::string_view content,
                                                    const Listed* existing) {
  // Keeps earlier open attempts: with X open and Y now refused, the record returns to X, which may
  // still have reached the server.
  std::optional<std::vector<std::string>> before;
  {
    std::lock_guard lock(store.mu);
    if (auto it = store.sent.find(rel); it != store.sent.end()) before = it->second;
    store.sent[rel].push_back(ContentSha(content));
  }
  WriteContext write(ctx);
  base::Result<sdk::Record<api::BetaManagedAgentsMemory>> got;
  if (existing != nullptr) {
    api::BetaMemoryStoreMemoryUpdateParams params;
    params.content = std::string(content);
    // Makes the update conditional, so a version written by someone else is not overwritten.
    params.precondition.content_sha256 = existing->sha;
    got = client_.beta().memory_stores().memories.Update(write.inner.context, store.id,
                                                         existing->id, params, req_opts_);
  } else {
    api::BetaMemoryStoreMemoryNewParams params;
    params.content = std::string(content);
    params.path = "/" + rel;
    got = client_.beta().memory_stores().memories.New(write.inner.context, store.id, params,
                                                      req_opts_);
  }
  // The lock is taken again only after the reply, so parallel uploads do not wait for each other's
  // requests.
  std::lock_guard lock(store.mu);
  if (!got) {
    const int status = StatusOf(got.error());
    if (status == 400 || status == 413) {
      // A refusal is an outcome: nothing of this send is left to settle.
      if (before && !before->empty()) {
        store.sent[rel] = *before;
      } else {
        store.sent.erase(rel);
      }
    }
    return std::unexpected(got.error());
  }
  json::Document doc = json::Document::Parse(std::string(got->RawJSON()));
  store.refused.erase(rel);
  store.sent.erase(rel);
  store.ids[rel] = doc.root().Get("id").String();
  return doc.root().Get("content_sha256").String();
}

void SessionMemoryStores::Flush(const base::Context& ctx, bool settle) {
  RunLimited(stores_.size(), stores_.size(), [&](size_t i) {
    Store& store = *stores_[i];
    if (auto r = FlushStore(ctx, store, settle); !r) {
      log_.Warn("memory flush failed",
                {{"memory_store_id", store.id}, {"error", r.error().message()}});
    }
  });
}

// Uploads new and changed files without pulling or deleting. With `settle`, or when a changed file
// has an open send, the server is listed first; otherwise remembered ids and baselines serve.
// `repeat` allows one more pass to settle sends this one left open.
base::Status SessionMemoryStores::FlushStore(const base::Context& ctx, Store& store, bool settle,
                                             bool repeat) {
  if (store.read_only) return {};
  KIV_ASSIGN_OR_RETURN(auto scan, ScanMarker(store));
  if (!scan.marker_good) {
    log_.Warn(scan.reason + "; not uploading anything from the memory store folder",
              {{"root", store.files->Root().path}, {"memory_store_id", store.id}});
    return {};
  }
  std::vector<std::string> changed;
  bool any_sent = false;
  for (const auto& [rel, l] : scan.tree) {
    auto b = store.baseline.find(rel);
    const bool sent = store.sent.contains(rel);
    auto refused = store.refused.find(rel);
    // A file equal to its baseline still counts while a send is open for it, because the server
    // may by now hold something else. Content already refused is left out.
    if ((b == store.baseline.end() || b->second != l || sent) &&
        (refused == store.refused.end() || refused->second != l)) {
      changed.push_back(rel);
      any_sent = any_sent || sent;
    }
  }
  if (changed.empty()) return {};
  // Starts at the full count, so a flush cut off before its uploads reports every changed file.
  size_t remaining = changed.size();
  struct CutOffNote {
    const base::Context& ctx;
    const Logger& log;
    const Store& store;
    const size_t& remaining;
    size_t total;
    // Reports from the destructor so that each way out is covered; `remaining` is a reference and
    // is read at that moment.
    ~CutOffNote() {
      if (ctx.Done() && remaining > 0) {
        log.Warn("memory flush cut off part-way; " + std::to_string(remaining) + " of " +
                     std::to_string(total) + " changed files had not finished uploading",
                 {{"memory_store_id", store.id}});
      }
    }
  } note{ctx, log_, store, remaining, changed.size()};
  std::optional<ListedMap> listed;
  if (settle || any_sent) {
    auto got = ListAndSettle(ctx, store);
    if (!got) {
      if (ctx.Done()) return {};
      return std::unexpected(got.error());
    }
    listed = std::move(*got);
  }
  NoteMissingAtStops(store);
  struct Queued {
    std::string rel, local;
    std::optional<Listed> existing;
  };
  std::vector<Queued> queue;
  for (const std::string& rel : changed) {
    const std::string& l = scan.tree.at(rel);
    auto b = store.baseline.find(rel);
    const bool has_b = b != store.baseline.end();
    std::optional<Listed> existing;
    if (listed) {
      if (auto m = listed->find(rel); m != listed->end()) existing = m->second;
    } else if (has_b) {
      if (auto id = store.ids.find(rel); id != store.ids.end() && !id->second.empty()) {
        // Without a listing the baseline serves as the expected server content. If it is out of
        // date, the server refuses the update rather than losing the newer version.
        existing = Listed{id->second, b->second, ""};
      }
    }
    // Settling may have just moved the baseline to this content, which leaves nothing to send.
    if (has_b && b->second == l) continue;
    if (existing && existing->sha == l) {
      store.baseline[rel] = l;
    } else if (existing && (!has_b || existing->sha != b->second)) {
      log_.Warn("memory changed both locally and remotely; the flush leaves the remote version",
                {{"path", rel}, {"memory_store_id", store.id}});
      NoteUploadError(store, rel, l,
                      "another session changed this memory, so the next sync replaces this file "
                      "with that version. Then read the file and make your change again");
      // A flush does not pull, so it asks for an early sync to bring in the server's version.
      sync_soon_ = true;
    } else {
      queue.push_back({rel, l, existing});
    }
  }
  size_t unfinished = queue.size();
  RunLimited(queue.size(), kParallelUploads, [&](size_t i) {
    if (ctx.Done()) return;
    const Queued& q = queue[i];
    auto sent = Upload(ctx, store, q.rel, q.local, q.existing ? &*q.existing : nullptr);
    // An upload that failed without a cut-off counts as finished, since Upload has already logged
    // it or noted why.
    if (sent || !ctx.Done()) {
      std::lock_guard lock(store.mu);
      --unfinished;
      if (sent) store.baseline[q.rel] = *sent;
    }
  });
  remaining = unfinished;
  // The second pass lists the server and passes false for `repeat`, so it cannot start a third.
  if (!listed && repeat && !ctx.Done()) {
    for (const std::string& rel : changed) {
      if (store.sent.contains(rel)) return FlushStore(ctx, store, true, false);
    }
  }
  return {};
}

// Works on a context without the caller's cancellation, so a cancelled session can still save its
// files; each phase has a time limit instead.
void SessionMemoryStores::Cleanup(const base::Context& ctx, bool final) {
  base::Context detached = ctx.WithoutCancel();
  if (final) {
    // A repeated final call skips only the sync; the flush and the removal still take place.
    if (finished_) {
      log_.Error("Finish() was already called: it is the session's last sync and runs once");
    } else {
      finished_ = true;
      auto limited = detached.WithTimeout(kMemoryTransferLimit);
      (void)SyncAll(limited.context, true);
      if (limited.context.Done()) {
        log_.Warn(
            "final memory sync cut off after 30s; the flush that follows still uploads "
            "changed files");
      }
      limited.cancel();
    }
  }
  // The flush gets a fresh limit, so a final sync that used up its time does not shorten it.
  auto limited = detached.WithTimeout(kMemoryTransferLimit);
  FlushWrites(limited.context);
  if (limited.context.Done()) {
    log_.Warn(
        "memory flush cut off after 30s; changed files it had not uploaded yet are not saved");
  }
  limited.cancel();
  // Must come last: the folders are the source of the uploads.
  Dispose();
}

}  // namespace kiv::worker
