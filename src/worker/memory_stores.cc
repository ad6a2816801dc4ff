#include "worker/memory_stores.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

#include "base/files.h"
#include "base/gopath.h"
#include "base/gotext.h"
#include "base/path_predicates.h"
#include "base/sha256.h"
#include "sdk/api_error.h"
#include "sdk/options.h"

namespace worker {

using std::chrono::seconds;
namespace path = base::path;

namespace {

constexpr auto kTransferLimit = seconds(30);
constexpr auto kDeleteGrace = seconds(30);

std::string ContentSha(std::string_view content) { return base::HexLower(base::Sha256Of(content)); }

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

std::string StripSlashes(std::string_view p) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return std::string(p);
}

struct Listed {
  std::string id, sha, content;
};

base::Error NotSaved(std::string detail) {
  return base::Error("not saved to memory, so the change was not made: " + std::move(detail));
}
base::Error NotConfirmed(std::string detail) {
  return base::Error(
      "the memory store did not confirm the change, so read the file again before you retry: " +
      std::move(detail));
}

}  // namespace

std::string MemoryMarkerText(std::string_view store_id) {
  return "version 1\n" + std::string(store_id);
}

bool IsMemoryMarkerPath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return base::Fold(path::Clean("/" + p)) == "/" + std::string(kMemoryMarkerName);
}

struct SessionMemoryStores::Store {
  std::string id;
  std::unique_ptr<FileStore> files;
  bool read_only = false;
  std::string real_root;
  std::mutex mu;
  std::map<std::string, std::string> baseline, ids, refused;
  std::map<std::string, Clock::time_point> pending_deletes;
};

SessionMemoryStores::SessionMemoryStores(sdk::Client client, std::string workdir,
                                         Duration sync_interval,
                                         sdk::RequestOptions request_options, Logger log)
    : client_(std::move(client)),
      workdir_(std::move(workdir)),
      sync_interval_(sync_interval == Duration::zero() ? Duration(seconds(15)) : sync_interval),
      req_opts_(std::move(request_options)),
      log_(std::move(log)),
      last_sync_(Clock::now()) {
  timed_req_opts_ = req_opts_;
  timed_req_opts_.push_back(sdk::option::WithRequestTimeout(kTransferLimit));
}

SessionMemoryStores::~SessionMemoryStores() { Dispose(); }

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

base::Status SessionMemoryStores::Download(const base::Context& ctx, json::View session) {
  for (json::View resource : session.Get("resources")) {
    if (resource.Get("type").String() != "memory_store") continue;
    if (auto s = Mount(ctx, resource); !s) {
      return base::Fail(
          base::Error::Wrap("memory store " + resource.Get("memory_store_id").String(), s.error()));
    }
  }
  last_sync_ = Clock::now();
  return {};
}

base::Status SessionMemoryStores::Mount(const base::Context& ctx, json::View resource) {
  const std::string id = resource.Get("memory_store_id").String();
  const std::string mount_path = resource.Get("mount_path").String();
  std::string root;
  if (!mount_path.empty()) {
    if (!base::IsPathLegal(mount_path)) {
      return base::Fail("mount_path is not a clean absolute path: " + base::Quote(mount_path));
    }
    root = mount_path;
  } else {
    std::string name = resource.Get("name").String();
    root = path::Clean(path::Join({workdir_, "memory", name.empty() ? id : name}));
  }
  auto files = FileStore::Open(root, {.utf8_only = true});
  if (!files) return std::unexpected(files.error());
  auto store = std::make_unique<Store>();
  store->id = id;
  store->files = std::move(*files);
  store->read_only = resource.Get("access").String() == "read_only";
  const std::string shown = store->files->Root().path;
  if (!store->files->Root().removed_on_dispose) {
    return base::Fail("something already exists at the memory store's path: " + shown +
                      "; it must not exist when the session starts");
  }
  if (auto made = store->files->CreateRoot(); !made) {
    return base::Fail(base::Error::WithCause(
        "cannot create the memory store's folder: " + shown + ": " + made.error().message() +
            "; the worker host must make this mount path writable",
        made.error()));
  }
  auto fail = [&](base::Error e) -> base::Status {
    (void)store->files->Dispose();
    return base::Fail(std::move(e));
  };
  char* real = ::realpath(shown.c_str(), nullptr);
  if (real == nullptr) return fail(base::PathError("realpath", shown, errno));
  store->real_root = real;
  std::free(real);
  if (auto s = StampAndPull(ctx, *store, req_opts_); !s) return fail(s.error());
  log_.Info("downloaded memories", {{"count", static_cast<int64_t>(store->baseline.size())},
                                    {"memory_store_id", id},
                                    {"dir", shown}});
  stores_.push_back(std::move(store));
  return {};
}

namespace {

// Every memory of a store, by relative path (marker paths and prefixes left out).
base::Result<std::map<std::string, Listed>> ListMemories(const base::Context& ctx,
                                                         const sdk::Client& client,
                                                         const std::string& store_id, bool full,
                                                         const sdk::RequestOptions& opts,
                                                         const Logger& log) {
  api::BetaMemoryStoreMemoryListParams params;
  params.limit = int64_t{full ? 20 : 100};
  params.view = std::string(full ? "full" : "basic");
  auto pager = client.beta.memory_stores.memories.ListAutoPaging(ctx, store_id, params, opts);
  std::map<std::string, Listed> out;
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
    out[StripSlashes(path)] = Listed{item.Get("id").String(), item.Get("content_sha256").String(),
                                     item.Get("content").String()};
  }
  if (pager.Err()) return base::Fail(*pager.Err());
  return out;
}

}  // namespace

bool SessionMemoryStores::WriteLocal(Store& store, const std::string& rel, std::string_view content,
                                     PutOptions put) {
  base::Status s;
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

base::Status SessionMemoryStores::StampAndPull(const base::Context& ctx, Store& store,
                                               const sdk::RequestOptions& opts) {
  store.baseline.clear();
  store.pending_deletes.clear();
  if (auto s = store.files->Put(std::string(kMemoryMarkerName), MemoryMarkerText(store.id)); !s) {
    return s;
  }
  auto listed = ListMemories(ctx, client_, store.id, true, opts, log_);
  if (!listed) return std::unexpected(listed.error());
  for (const auto& [rel, m] : *listed) {
    store.ids[rel] = m.id;
    if (WriteLocal(store, rel, m.content)) store.baseline[rel] = m.sha;
  }
  return {};
}

namespace {

// The folder's files without marker paths, and whether its marker is the store's own.
struct Scan {
  std::map<std::string, std::string> tree;
  bool marker_good = false;
  std::string reason;
};

base::Result<Scan> ScanMarker(FileStore& files, const std::string& store_id) {
  auto tree = files.HashTree("/");
  if (!tree) return std::unexpected(tree.error());
  Scan scan;
  auto it = tree->find(std::string(kMemoryMarkerName));
  if (it == tree->end()) {
    scan.reason = "the marker file is gone";
  } else if (it->second != ContentSha(MemoryMarkerText(store_id))) {
    scan.reason = "the marker file does not match this store";
  } else {
    scan.marker_good = true;
  }
  for (auto& [rel, sha] : *tree) {
    if (!IsMemoryMarkerPath(rel)) scan.tree.emplace(rel, sha);
  }
  return scan;
}

}  // namespace

base::Result<std::string> SessionMemoryStores::Send(const base::Context& ctx, Store& store,
                                                    const std::string& rel,
                                                    std::string_view content,
                                                    const std::string& existing_id,
                                                    const std::string& existing_sha) {
  // The request already sent completes so that its outcome is known, unless the caller's own
  // deadline passes.
  base::Context base = ctx.WithoutCancel();
  auto limited =
      ctx.Deadline() ? base.WithDeadline(*ctx.Deadline()) : base.WithTimeout(kTransferLimit);
  auto write = limited.context.WithTimeout(kTransferLimit);
  base::Result<sdk::Record<api::BetaManagedAgentsMemory>> got;
  if (!existing_id.empty()) {
    api::BetaMemoryStoreMemoryUpdateParams params;
    params.content = std::string(content);
    params.precondition.content_sha256 = existing_sha;
    got = client_.beta.memory_stores.memories.Update(write.context, store.id, existing_id, params,
                                                     req_opts_);
  } else {
    api::BetaMemoryStoreMemoryNewParams params;
    params.content = std::string(content);
    params.path = "/" + rel;
    got = client_.beta.memory_stores.memories.New(write.context, store.id, params, req_opts_);
  }
  write.cancel();
  limited.cancel();
  if (!got) return std::unexpected(got.error());
  json::Document doc = json::Document::Parse(std::string(got->RawJSON()));
  std::lock_guard<std::mutex> lock(store.mu);
  store.refused.erase(rel);
  store.ids[rel] = doc.root().Get("id").String();
  return doc.root().Get("content_sha256").String();
}

base::Status SessionMemoryStores::SyncAll(const base::Context& ctx, bool final) {
  std::unique_lock<std::timed_mutex> turn(turn_, std::defer_lock);
  while (!turn.try_lock_for(std::chrono::milliseconds(50))) {
    if (ctx.Done()) return {};
  }
  for (auto& store : stores_) {
    if (auto s = SyncStore(ctx, *store, final); !s && !ctx.Done()) {
      log_.Warn("memory sync failed",
                {{"memory_store_id", store->id}, {"error", s.error().message()}});
    }
  }
  last_sync_ = Clock::now();
  return {};
}

base::Status SessionMemoryStores::SyncStore(const base::Context& ctx, Store& store, bool final) {
  auto scan = ScanMarker(*store.files, store.id);
  if (!scan) return std::unexpected(scan.error());
  if (!scan->marker_good) {
    if (scan->tree.empty()) {
      log_.Warn(scan->reason + "; re-downloading the memory store folder instead of syncing",
                {{"root", store.files->Root().path}, {"memory_store_id", store.id}});
      if (auto s = store.files->CreateRoot(); !s) return s;
      return StampAndPull(ctx, store, timed_req_opts_);
    }
    log_.Warn(scan->reason +
                  "; leaving the memory store folder as found and not syncing. Delete it to "
                  "recover — the server copy is intact.",
              {{"root", store.files->Root().path}, {"memory_store_id", store.id}});
    return {};
  }
  auto listed = ListMemories(ctx, client_, store.id, false, timed_req_opts_, log_);
  if (!listed) return std::unexpected(listed.error());
  if (scan->tree.empty() && store.baseline.size() >= 2) {
    log_.Warn(
        "every memory file is gone at once; re-downloading the memory store folder instead "
        "of syncing",
        {{"root", store.files->Root().path}, {"memory_store_id", store.id}});
    return StampAndPull(ctx, store, timed_req_opts_);
  }
  store.ids.clear();
  for (const auto& [rel, m] : *listed) store.ids[rel] = m.id;
  std::set<std::string> paths;
  for (const auto& [rel, m] : *listed) paths.insert(rel);
  for (const auto& [rel, sha] : scan->tree) paths.insert(rel);
  for (const auto& [rel, sha] : store.baseline) paths.insert(rel);
  std::vector<std::pair<std::string, Listed>> pulls;
  for (const std::string& rel : paths) {
    if (ctx.Done()) return base::Fail(*ctx.Err());
    auto r = listed->find(rel);
    auto l = scan->tree.find(rel);
    auto b = store.baseline.find(rel);
    const bool has_r = r != listed->end(), has_l = l != scan->tree.end(),
               has_b = b != store.baseline.end();
    const std::string L = has_l ? l->second : "", B = has_b ? b->second : "";
    const bool refused = has_l && store.refused.count(rel) && store.refused[rel] == L;
    if (has_l) store.pending_deletes.erase(rel);
    std::optional<std::string> keep = has_b ? std::optional<std::string>(B) : std::nullopt;
    if (!has_r) {
      if (!has_l) {
        store.pending_deletes.erase(rel);
        keep.reset();
      } else if (has_b && L == B) {
        if (auto rm = store.files->Remove(rel); rm) {
          keep.reset();
        } else {
          log_.Warn(
              "failed to remove memory deleted remotely",
              {{"path", rel}, {"memory_store_id", store.id}, {"error", rm.error().message()}});
        }
      } else if (store.read_only) {
        if (has_b) {
          log_.Warn(
              "memory deleted remotely but edited locally; keeping the file, which a read-only "
              "store cannot push",
              {{"path", rel}, {"memory_store_id", store.id}});
        }
        keep.reset();
      } else if (!refused) {
        if (has_b) {
          log_.Info("memory deleted remotely but edited locally; re-creating it from the file",
                    {{"path", rel}, {"memory_store_id", store.id}});
        }
        keep.reset();
        auto content = store.files->Get(rel);
        if (content && *content) {
          if (auto sent = Send(ctx, store, rel, **content, "", ""); sent) {
            keep = *sent;
          } else {
            log_.Warn(
                "failed to upload memory",
                {{"path", rel}, {"memory_store_id", store.id}, {"error", sent.error().message()}});
          }
        }
      } else {
        keep.reset();
      }
    } else if ((has_l || !has_b) && (!has_b || r->second.sha != B)) {
      if (L == r->second.sha) {
        keep = L;
      } else {
        if (has_l && L != B) {
          log_.Warn("memory changed both locally and remotely; keeping the remote version",
                    {{"path", rel}, {"memory_store_id", store.id}});
        }
        pulls.emplace_back(rel, r->second);
      }
    } else if (has_l) {  // server unchanged
      if (!store.read_only && L != B && !refused) {
        auto content = store.files->Get(rel);
        if (content && *content) {
          auto sent = Send(ctx, store, rel, **content, r->second.id, B);
          if (sent) {
            keep = *sent;
          } else if (StatusOf(sent.error()) == 400 || StatusOf(sent.error()) == 413) {
            store.refused[rel] = L;
            log_.Warn(
                "the server rejected this memory file, so it stays un-synced until its "
                "content changes",
                {{"path", rel},
                 {"memory_store_id", store.id},
                 {"rejection", sent.error().message()}});
          } else {
            log_.Warn(
                "failed to upload memory",
                {{"path", rel}, {"memory_store_id", store.id}, {"error", sent.error().message()}});
          }
        }
      }
    } else if (r->second.sha != B) {  // deleted locally, changed on the server
      log_.Warn("memory deleted locally but changed remotely; restoring the remote version",
                {{"path", rel}, {"memory_store_id", store.id}});
      store.pending_deletes.erase(rel);
      pulls.emplace_back(rel, r->second);
    } else if (!store.read_only) {  // deleted locally, unchanged on the server
      auto [first, inserted] = store.pending_deletes.emplace(rel, Clock::now());
      if (final || Clock::now() - first->second >= kDeleteGrace) {
        api::BetaMemoryStoreMemoryDeleteParams params;
        params.expected_content_sha256 = B;
        auto del = client_.beta.memory_stores.memories.Delete(ctx, store.id, r->second.id, params,
                                                              timed_req_opts_);
        const int status = del ? 0 : StatusOf(del.error());
        if (del || status == 404) {
          if (del) {
            log_.Info("propagated local deletion", {{"path", rel}, {"memory_store_id", store.id}});
          }
          store.pending_deletes.erase(rel);
          keep.reset();
        } else if (status == 409 || status == 412) {
          log_.Warn("memory deleted locally but changed remotely; keeping the remote version",
                    {{"path", rel}, {"memory_store_id", store.id}});
        } else {
          log_.Warn(
              "failed to delete memory",
              {{"path", rel}, {"memory_store_id", store.id}, {"error", del.error().message()}});
        }
      }
    }
    if (keep) {
      store.baseline[rel] = *keep;
    } else {
      store.baseline.erase(rel);
    }
  }
  for (const auto& [rel, m] : pulls) {
    api::BetaMemoryStoreMemoryGetParams params;
    params.view = std::string("full");
    auto got =
        client_.beta.memory_stores.memories.Get(ctx, store.id, m.id, params, timed_req_opts_);
    if (!got) {
      if (StatusOf(got.error()) != 404) {
        log_.Warn("failed to fetch memory content",
                  {{"path", rel}, {"memory_store_id", store.id}, {"error", got.error().message()}});
      }
      continue;
    }
    json::Document doc = json::Document::Parse(std::string(got->RawJSON()));
    if (WriteLocal(store, rel, doc.root().Get("content").String())) {
      store.baseline[rel] = doc.root().Get("content_sha256").String();
    }
  }
  return {};
}

base::Status SessionMemoryStores::FlushStore(const base::Context& ctx, Store& store) {
  if (store.read_only) return {};
  auto scan = ScanMarker(*store.files, store.id);
  if (!scan) return std::unexpected(scan.error());
  if (!scan->marker_good) {
    log_.Warn(scan->reason + "; not uploading anything from the memory store folder",
              {{"root", store.files->Root().path}, {"memory_store_id", store.id}});
    return {};
  }
  for (const auto& [rel, L] : scan->tree) {
    if (ctx.Done()) break;
    auto b = store.baseline.find(rel);
    if (b != store.baseline.end() && b->second == L) continue;
    if (store.refused.count(rel) && store.refused[rel] == L) continue;
    auto content = store.files->Get(rel);
    if (!content || !*content) continue;
    const bool known = b != store.baseline.end() && !store.ids[rel].empty();
    auto sent =
        Send(ctx, store, rel, **content, known ? store.ids[rel] : "", known ? b->second : "");
    if (sent) {
      store.baseline[rel] = *sent;
    } else if (StatusOf(sent.error()) == 409) {
      log_.Warn(
          "memory changed both locally and remotely; the upload was refused and the local "
          "edit loses",
          {{"path", rel}, {"memory_store_id", store.id}});
      sync_soon_ = true;
    } else {
      log_.Warn("failed to upload memory",
                {{"path", rel}, {"memory_store_id", store.id}, {"error", sent.error().message()}});
    }
  }
  return {};
}

void SessionMemoryStores::SyncIfDue(const base::Context& ctx) {
  if (stores_.empty()) return;
  const bool soon = sync_soon_.exchange(false);
  if (soon || Clock::now() - last_sync_ >= sync_interval_) (void)SyncAll(ctx, false);
}

void SessionMemoryStores::FlushWrites(const base::Context& ctx) {
  if (stores_.empty()) return;
  std::unique_lock<std::timed_mutex> turn(turn_, std::defer_lock);
  while (!turn.try_lock_for(std::chrono::milliseconds(50))) {
    if (ctx.Done()) return;
  }
  for (auto& store : stores_) {
    if (auto s = FlushStore(ctx, *store); !s) {
      log_.Warn("memory flush failed",
                {{"memory_store_id", store->id}, {"error", s.error().message()}});
    }
  }
}

void SessionMemoryStores::Cleanup(const base::Context& ctx, bool final) {
  base::Context detached = ctx.WithoutCancel();
  if (final) {
    auto limited = detached.WithTimeout(kTransferLimit);
    (void)SyncAll(limited.context, true);
    if (limited.context.Done()) {
      log_.Warn(
          "final memory sync cut off after 30s; the flush that follows still uploads "
          "changed files");
    }
    limited.cancel();
  }
  auto limited = detached.WithTimeout(kTransferLimit);
  FlushWrites(limited.context);
  if (limited.context.Done()) {
    log_.Warn(
        "memory flush cut off after 30s; changed files it had not uploaded yet are not "
        "saved");
  }
  limited.cancel();
  Dispose();
}

void SessionMemoryStores::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  for (auto& store : stores_) {
    const std::string root = store->files->Root().path;
    auto scan = ScanMarker(*store->files, store->id);
    if (!scan) {
      log_.Warn(
          "failed to remove the memory store folder",
          {{"root", root}, {"memory_store_id", store->id}, {"error", scan.error().message()}});
      continue;
    }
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

base::Result<bool> SessionMemoryStores::WriteFile(const base::Context& ctx, const std::string& path,
                                                  std::string_view content,
                                                  std::optional<std::string_view> previous) {
  Store* chosen = nullptr;
  std::string rel;
  auto lexically_inside = [&](const Store& s) -> std::optional<std::string> {
    auto r = path::Rel(s.real_root, path);
    if (!r || r->empty() || *r == "." || path::IsAbs(*r) || *r == ".." || r->starts_with("../")) {
      return std::nullopt;
    }
    return *r;
  };
  for (auto& s : stores_) {
    if (s->read_only) continue;
    if (auto r = lexically_inside(*s)) {
      chosen = s.get();
      rel = *r;
      break;
    }
  }
  if (chosen == nullptr) {
    for (auto& s : stores_) {
      if (lexically_inside(*s)) continue;
      auto inside = base::IsInside(path, s->real_root);
      if (!inside) {
        log_.Warn("failed to check a memory folder",
                  {{"memory_store_id", s->id}, {"error", inside.error().message()}});
        return base::Fail(NotSaved("cannot check whether the path is in the memory folder " +
                                   s->files->Root().path + "."));
      }
      if (*inside) {
        return base::Fail(
            NotSaved("the path of this memory folder is " + s->files->Root().path + "."));
      }
    }
    return false;
  }
  auto limited = ctx.WithTimeout(kTransferLimit);
  base::Status saved;
  {
    std::unique_lock<std::timed_mutex> turn(turn_, std::defer_lock);
    bool got = false;
    while (!(got = turn.try_lock_for(std::chrono::milliseconds(50)))) {
      if (limited.context.Done()) break;
    }
    if (got) {
      saved = Save(limited.context, *chosen, rel, content, previous);
    } else {
      saved = base::Fail(*limited.context.Err());
    }
  }
  const bool ran_out = limited.context.Done();
  limited.cancel();
  if (saved) return true;
  const base::Error& e = saved.error();
  if (const FileStoreError* fe = e.As<FileStoreError>()) {
    return base::Fail(NotSaved("the path " + fe->reason));
  }
  if (e.message().starts_with("not saved to memory") ||
      e.message() == "the memory store saved this, but the file could not be written." ||
      e.Is<base::OsError>()) {
    return base::Fail(e);
  }
  log_.Warn("failed to save memory",
            {{"path", rel}, {"memory_store_id", chosen->id}, {"error", e.message()}});
  const int status = StatusOf(e);
  if (status == 409) {
    (void)SyncAll(ctx, false);
    return base::Fail(NotSaved(ApiMessage(e) + ". Read the file again before you retry."));
  }
  if (status != 0 && status < 500) return base::Fail(NotSaved(ApiMessage(e)));
  if (!ran_out) return base::Fail(NotConfirmed(ApiMessage(e)));
  return base::Fail(NotConfirmed("no answer within 30 seconds"));
}

base::Status SessionMemoryStores::Save(const base::Context& ctx, Store& store, std::string rel,
                                       std::string_view content,
                                       std::optional<std::string_view> previous) {
  if (IsMemoryMarkerPath(rel)) {
    return base::Fail(NotSaved("this file marks the folder as a memory store."));
  }
  if (rel.find('\\') != std::string::npos) {
    return base::Fail(NotSaved("a path with a backslash cannot sync."));
  }
  auto marker = store.files->HashFile(std::string(kMemoryMarkerName));
  if (!marker) return std::unexpected(marker.error());
  if (*marker != ContentSha(MemoryMarkerText(store.id))) {
    return base::Fail(
        NotSaved("the folder cannot sync without its original .quorvelid-memory-store file."));
  }
  auto local = store.files->HashFile(rel);
  if (!local) return std::unexpected(local.error());
  if (previous && ContentSha(*previous) != *local) {
    return base::Fail(
        NotSaved("the file changed in the meantime. Read it again before you retry."));
  }
  if (!IsValidUtf8(content)) return base::Fail(NotSaved("the file is not valid utf-8"));
  std::string existing_id, existing_sha;
  if (auto b = store.baseline.find(rel); b != store.baseline.end()) {
    if (auto i = store.ids.find(rel); i != store.ids.end() && !i->second.empty()) {
      existing_id = i->second;
      existing_sha = b->second;
    }
  }
  auto sent = Send(ctx, store, rel, content, existing_id, existing_sha);
  if (!sent && !existing_id.empty() && StatusOf(sent.error()) == 404) {
    sent = Send(ctx, store, rel, content, "", "");
  }
  if (!sent && StatusOf(sent.error()) == 409) {
    auto listed = ListMemories(ctx, client_, store.id, false, timed_req_opts_, log_);
    if (!listed) return std::unexpected(listed.error());
    if (auto m = listed->find(rel); m != listed->end() && m->second.sha == ContentSha(content)) {
      sent = m->second.sha;
    }
  }
  if (!sent) return std::unexpected(sent.error());
  PutOptions put;
  struct stat st;
  const std::string abs = store.files->Root().path + "/" + rel;
  if (!local->empty() && ::lstat(abs.c_str(), &st) == 0 && (st.st_mode & 0100) != 0) {
    put.executable = true;
  }
  if (!WriteLocal(store, rel, content, put)) {
    return base::Fail("the memory store saved this, but the file could not be written.");
  }
  store.baseline[rel] = *sent;
  return {};
}

}  // namespace worker
