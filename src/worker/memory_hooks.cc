// The hooks through which the file tools reach the memory folders: a write is sent to the server
// before the file changes, the shell tool learns which memory files are still not saved, and a
// tool that was cut off leaves a snapshot so that what it deleted is restored, not propagated.
#include <sys/stat.h>

#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/path_predicates.h>
#include <kiv/worker/memory_state.h>
#include <kiv/worker/memory_stores.h>

namespace kiv::worker {

namespace path = base::path;

namespace {

// Bounds the wait for the turn and the flush together, since SaveChangedFiles uses one context for
// both.
constexpr auto kReportTurnWait = std::chrono::seconds(5);
constexpr size_t kReportLines = 10;

// Empty elements are kept, so "a//b" gives "a", "" and "b". For the last element the length
// computed from npos reaches past the end, and substr cuts it to the rest of the string.
std::vector<std::string> Split(const std::string& rel) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = rel.find('/', start);
    out.push_back(rel.substr(start, slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

// `rel` spelled with the names the folder already uses, so that a new file under a folder
// named in another case lands in the existing folder on a volume that ignores case.
base::Result<std::string> PathOnDisk(const std::string& root, const std::string& rel) {
  std::string dir = root, out;
  for (const std::string& element : Split(rel)) {
    std::string name = element;
    const std::string joined = dir + "/" + element;
    struct stat st;
    // An element that does not exist yet keeps the caller's spelling: with a folder "Notes" on a
    // volume that ignores case, "notes/new.md" becomes "Notes/new.md". The path "." passes through
    // unchanged.
    if (rel != "." && ::lstat(joined.c_str(), &st) == 0) {
      KIV_ASSIGN_OR_RETURN(auto names, base::ReadDirNames(dir));
      auto same = [&](const std::string& entry) {
        auto r = base::IsSameFile(dir + "/" + entry, joined);
        return r && *r;
      };
      // Three searches, from strict to loose: the exact name, a name equal after folding that is
      // the same file, then any entry that is the same file. The exact name must come first,
      // because with hard links several entries can be the same file and the requested one has to
      // win.
      const std::string* found = nullptr;
      for (const std::string& entry : names) {
        if (entry == element) {
          found = &entry;
          break;
        }
      }
      for (size_t i = 0; found == nullptr && i < names.size(); ++i) {
        const std::string& entry = names[i];
        if (base::Fold(entry) == base::Fold(element) && same(entry)) found = &entry;
      }
      for (size_t i = 0; found == nullptr && i < names.size(); ++i) {
        if (same(names[i])) found = &names[i];
      }
      if (found == nullptr) return base::Fail(NotSaved("the folder does not list this file."));
      name = *found;
    }
    dir += "/" + name;
    out += (out.empty() ? "" : "/") + name;
  }
  return out;
}

}  // namespace

// Returns true once the content is on the server and in the folder, false when no store takes the
// path, in which case nothing was written, and an error when the write was refused, failed or
// stayed unconfirmed. A read-only store is never chosen.
base::Result<bool> SessionMemoryStores::WriteFile(const base::Context& ctx, const std::string& path,
                                                  std::string_view content,
                                                  std::optional<std::string_view> previous) {
  Store* chosen = nullptr;
  std::string rel;
  // The folder itself counts too ("."): the store refuses it as a file, with that reason.
  auto lexically_inside = [&](const Store& s) -> std::optional<std::string> {
    auto r = path::Rel(s.real_root, path);
    // The test is for "../" with its slash, so a file called "..notes" still counts as inside.
    // With the root /m/a, the path /m/a/x/y gives "x/y", while /m/b gives "../b" and is rejected.
    if (!r || r->empty() || path::IsAbs(*r) || *r == ".." || r->starts_with("../")) {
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
      // A path can lie in the folder without matching its resolved root lexically. It is refused
      // with the folder's own path, because `rel` is derived only lexically. A failed check is
      // refused too: returning false would pass the path off as one outside the memory folders.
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
  // One limit covers the wait for the turn, the requests of Save and the sync after a conflict.
  auto limited = ctx.WithTimeout(kMemoryTransferLimit);
  base::CancelOnExit stop(limited.cancel);
  // The turn is held through the mapping too, so that the sync after a conflict runs in it.
  Turn turn(*this, limited.context);
  base::Status saved = turn.held() ? Save(limited.context, *chosen, rel, content, previous)
                                   : base::Fail(*limited.context.Err());
  if (saved) return true;
  const base::Error& e = saved.error();
  if (e.Is<MemoryWriteError>()) return base::Fail(e);
  if (const FileStoreError* fe = e.As<FileStoreError>()) {
    return base::Fail(NotSaved("the path " + fe->reason));
  }
  if (e.Is<base::OsError>()) return base::Fail(e);
  log_.Warn("failed to save memory",
            {{"path", rel}, {"memory_store_id", chosen->id}, {"error", e.message()}});
  const int status = StatusOf(e);
  // The sync runs before the answer is returned, so the file the caller is told to read again has
  // been through it.
  if (status == 409) {
    SyncStoreOrWarn(limited.context, *chosen, false);
    return base::Fail(NotSaved(ApiMessage(e) + ". Read the file again before you retry."));
  }
  // A status below 500 is a definite answer, so the change counts as not made. A 503, or status 0
  // for an error without an API answer, leaves open whether the server stored the content, and the
  // wording changes to NotConfirmed.
  if (status != 0 && status < 500) return base::Fail(NotSaved(ApiMessage(e)));
  auto ended = limited.context.Err();
  if (!ended || !ended->Is<base::DeadlineExceededError>()) {
    return base::Fail(NotConfirmed(ApiMessage(e)));
  }
  return base::Fail(NotConfirmed("no answer within 30 seconds"));
}

// Must run with the turn held. Local checks come first, then the server, then the folder, so a
// refusal by the server leaves the local file as it was. The baseline moves only when both sides
// have the content.
base::Status SessionMemoryStores::Save(const base::Context& ctx, Store& store, std::string rel,
                                       std::string_view content,
                                       std::optional<std::string_view> previous) {
  // A path in the baseline already has the spelling used for syncing; others are mapped to the
  // names on disk first.
  if (!store.baseline.contains(rel)) {
    KIV_ASSIGN_OR_RETURN(auto on_disk, PathOnDisk(store.real_root, rel));
    rel = on_disk;
  }
  if (IsMemoryMarkerPath(rel)) {
    return base::Fail(NotSaved("this file marks the folder as a memory store."));
  }
  if (rel.find('\\') != std::string::npos) {
    return base::Fail(NotSaved("a path with a backslash cannot sync."));
  }
  KIV_ASSIGN_OR_RETURN(auto marker, store.files->HashFile(std::string(kMemoryMarkerName)));
  if (marker != store.marker_sha) {
    return base::Fail(
        NotSaved("the folder cannot sync without its original .quorvelid-memory-store file."));
  }
  KIV_ASSIGN_OR_RETURN(auto local, store.files->HashFile(rel));
  // `previous` is the content the caller expects in the file. Comparing hashes catches a change
  // made since it was read; without `previous` this check is skipped.
  if (previous && ContentSha(*previous) != local) {
    return base::Fail(
        NotSaved("the file changed in the meantime. Read it again before you retry."));
  }
  if (!IsValidUtf8(content)) return base::Fail(NotSaved("the file is not valid utf-8"));
  // An earlier send of this path has no settled outcome, so the baseline may be behind the server.
  // Listing first settles that before the next send relies on it.
  if (store.sent.contains(rel)) {
    KIV_RETURN_IF_ERROR(ListAndSettle(ctx, store));
  }
  // Has to happen before this write enters the baseline. A snapshot taken earlier does not contain
  // a new file, and evaluating it afterwards would mark that file as one to restore.
  NoteMissingAtStops(store);
  std::optional<Listed> existing;
  if (auto b = store.baseline.find(rel); b != store.baseline.end()) {
    if (auto i = store.ids.find(rel); i != store.ids.end() && !i->second.empty()) {
      existing = Listed{i->second, b->second, ""};
    }
  }
  {
    std::lock_guard lock(store.mu);
    store.shas_before_write[rel] = local;
  }
  auto sent = Send(ctx, store, rel, content, existing ? &*existing : nullptr);
  // The server no longer knows the id, so the content is sent again without reference to an
  // existing memory.
  if (!sent && existing && StatusOf(sent.error()) == 404) {
    sent = Send(ctx, store, rel, content, nullptr);
  }
  // Placed after the retry above so that a conflict from the second send is handled as well.
  if (!sent && StatusOf(sent.error()) == 409) {
    KIV_ASSIGN_OR_RETURN(auto listed, ListAndSettle(ctx, store));
    // The server already holds exactly this content.
    if (auto m = listed.find(rel); m != listed.end() && m->second.sha == ContentSha(content)) {
      sent = m->second.sha;
    }
  }
  if (!sent) return std::unexpected(sent.error());
  PutOptions put;
  struct stat st;
  const std::string abs = store.files->Root().path + "/" + rel;
  // The file is about to be replaced, so the owner's execute bit of the present one is carried
  // over.
  if (!local.empty() && ::lstat(abs.c_str(), &st) == 0 && (st.st_mode & 0100) != 0) {
    put.executable = true;
  }
  // The server now has content the folder lacks. The hash goes to `sent` and not to the baseline,
  // so the next Save of this path settles it first.
  if (!WriteLocal(store, rel, content, put)) {
    std::lock_guard lock(store.mu);
    store.sent[rel] = {*sent};
    return base::Fail(
        MemoryWriteFailure("the memory store saved this, but the file could not be written."));
  }
  std::lock_guard lock(store.mu);
  store.baseline[rel] = *sent;
  store.sent.erase(rel);
  return {};
}

// Compares the files on disk with the state published by the last turn, so it needs no turn
// itself. An empty reason means that no obstacle is known; an unreadable folder gives a single
// entry without a hash.
std::vector<SessionMemoryStores::Unsaved> SessionMemoryStores::FindUnsaved() {
  std::vector<Unsaved> out;
  for (auto& store : stores_) {
    const std::string root = store->files->Root().path;
    std::shared_ptr<const SavedState> saved = store->Saved();
    auto tree = store->files->HashTree("/");
    if (!tree) {
      out.push_back({root, "", "the folder or a file in it cannot be read, so it cannot sync"});
      continue;
    }
    auto marker = tree->find(std::string(kMemoryMarkerName));
    const bool marker_good = marker != tree->end() && marker->second == store->marker_sha;
    for (const auto& [rel, sha] : *tree) {
      if (IsMemoryMarkerPath(rel)) continue;
      auto b = saved->baseline.find(rel);
      if (b != saved->baseline.end() && b->second == sha) continue;
      std::string why;
      if (store->read_only) {
        why = "the memory store is read-only";
      } else if (!marker_good) {
        why = "the folder cannot sync without its original .quorvelid-memory-store file";
      } else if (rel.find('\\') != std::string::npos) {
        why = "a path with a backslash cannot sync";
      } else if (auto e = saved->upload_errors.find(FileContent{rel, sha});
                 e != saved->upload_errors.end()) {
        // Upload errors are keyed by path and hash, so an old reason stops applying once the file
        // is edited.
        why = e->second;
      }
      out.push_back({root + "/" + rel, sha, std::move(why)});
    }
  }
  return out;
}

std::string SessionMemoryStores::SaveChangedFiles(const base::Context& ctx) {
  std::map<Unsaved, bool> old;
  {
    std::lock_guard lock(reported_mu_);
    old = reported_;
  }
  std::vector<Unsaved> entries = FindUnsaved();
  bool fresh = false;
  // Only an entry that the previous report did not know is worth waiting for the turn and
  // flushing.
  for (const Unsaved& e : entries) fresh = fresh || !old.contains(e);
  if (fresh) {
    auto limited = ctx.WithTimeout(kReportTurnWait);
    Turn turn(*this, limited.context);
    if (turn.held()) {
      Flush(limited.context, false);
      // FindUnsaved reads the published state, and the turn would publish only at the end of this
      // block, too late for the next line.
      PublishSavedState();
      entries = FindUnsaved();
    }
    limited.cancel();
  }
  std::map<Unsaved, bool> reported;
  std::vector<std::string> lines;
  int more = 0;
  for (const Unsaved& e : entries) {
    auto it = old.find(e);
    // True means the entry has had its line, false that it was only counted. With 13 new entries
    // the first call lists 10 and counts 3; if nothing changes, the next call lists those 3 and
    // leaves out the 10.
    if (it != old.end() && it->second) {
      reported[e] = true;
    } else if (lines.size() < kReportLines) {
      reported[e] = true;
      lines.push_back(
          e.path + ": " +
          (e.why.empty() ? "not uploaded yet, and the upload will be tried again" : e.why));
    } else {
      reported[e] = false;
      ++more;
    }
  }
  // With an ended context the text may not reach anyone, so the old record stays and the same
  // lines are produced again.
  if (!ctx.Done()) {
    std::lock_guard lock(reported_mu_);
    reported_ = std::move(reported);
  }
  if (lines.empty()) return "";
  if (more > 0) {
    lines.push_back("and " + std::to_string(more) +
                    " more files, which the next bash results list");
  }
  std::string out =
      "[These memory files are not saved, so each one is the only copy of its current content, "
      "including anything you merged into it from files you deleted. That content is lost if the "
      "session ends first. Each line says why. Fix what you can, for example by splitting a file "
      "that is too large. A file is listed again only if it or its reason changes.\n";
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out + "]";
}

// Takes the store's mutex but not the turn. An unreadable folder is recorded as an empty snapshot,
// which makes NoteMissingAtStops mark all known paths; ScanMarker later unmarks those it finds on
// disk.
void SessionMemoryStores::KeepMissing() {
  for (auto& store : stores_) {
    auto tree = store->files->HashTree("/");
    std::lock_guard lock(store->mu);
    store->on_disk_at_stops.push_back(tree ? std::move(*tree)
                                           : std::map<std::string, std::string>{});
  }
}

}  // namespace kiv::worker
