/*
 * Works out what an apply would do, calling nothing on the service but Get. MakePlan reads the
 * tracked resources in parallel, then plans the keys one at a time in dependency order, because a
 * body is built from the targets of the keys planned before it. For a tracked key, PlanOne weighs
 * the built body, the lockfile entry and the service's copy to choose an action and perhaps a
 * blocking reason. Removals or warnings for stale keys come last. The fetching threads share a
 * work index and a result map; the lockfile is only read.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <kiv/base/lexical_path.h>
#include <kiv/json/item_cursor.h>

#include "apply/canonical.h"
#include "apply/plan.h"

namespace kiv::apply {

// Still works after LetGoOfComparedCollections, which spares the version field even when it holds
// a collection.
std::string Change::RemoteVersion() const {
  if (!remote || rules.version_field.empty()) return "";
  auto it = remote->find(rules.version_field);
  return FormatVersion(it == remote->end() ? nullptr : &it->second);
}

std::string Change::CurrentVersion() const {
  std::string v = RemoteVersion();
  if (!v.empty()) return v;
  return entry ? entry->version : "";
}

std::vector<const Change*> Plan::Blocked() const {
  std::vector<const Change*> out;
  for (const auto& c : changes) {
    if (c->blocked) out.push_back(c.get());
  }
  return out;
}

// The slots are create, update, destroy, no change, in that order; HasWork adds up the first
// three. Blocked changes are counted under their action like the others.
std::array<int, 4> Plan::Counts() const {
  std::array<int, 4> n{};
  for (const auto& c : changes) {
    if (c->action == kActionCreate) ++n[0];
    if (c->action == kActionUpdate) ++n[1];
    if (c->action == kActionDestroy) ++n[2];
    if (c->action == kActionNoChange) ++n[3];
  }
  return n;
}

bool Plan::HasWork() const {
  std::array<int, 4> n = Counts();
  return n[0] + n[1] + n[2] > 0;
}

std::string BaseName(const std::string& path) { return base::path::Base(path); }

Target TargetAfter(const Change& change) {
  Target t;
  t.kind = change.kind;
  t.versioned = !change.rules.version_field.empty();
  // A create has no id yet, and this holds for a recreate as well: references must not resolve to
  // the old id it replaces.
  if (change.action == kActionCreate) return t;
  t.known = true;
  t.id = change.entry ? change.entry->id : "";
  // An update keeps its id but may bring a new version, so `version` is set only when nothing
  // changes. An empty current version also leaves it unset.
  if (change.action == kActionNoChange)
    t.version = VersionValue(change.CurrentVersion(), change.rules);
  return t;
}

// Needs `entry` to be set. Stamps are compared first, and equal ones settle the matter without
// hashing. The content hash decides when a stamp is missing on either side, or when it moved but
// may do so without an edit.
void DetectDrift(Change& change) {
  const Object* remote = change.remote ? &*change.remote : nullptr;
  std::string remote_stamp = change.rules.StampOf(remote);
  std::string locked = change.entry->LockedStamp();
  if (!remote_stamp.empty() && !locked.empty()) {
    if (remote_stamp == locked) return;
    if (change.rules.stamp_moves_only_on_edit) {
      change.drift = true;
      change.reasons.push_back("its " + change.rules.stamp_name + " moved from " + locked + " to " +
                               remote_stamp + " since the last apply");
      return;
    }
  }
  // Without a hash from the last apply there is nothing to compare with, so no drift is reported.
  if (change.entry->remote_hash.empty() || remote == nullptr) return;
  // Lockfiles written by earlier builds hold the older hash form of large reply numbers. Then
  // the copy's members that the kind or the declaration knows, taken from the same copy.
  auto matches = [&](const Object* known) {
    for (bool legacy : {false, true}) {
      // Up to four hashes are tried: new and legacy form over the copy with no known members
      // given, then both again with the declaration's body. One match is enough, and a hash that
      // cannot be computed counts as a match, so it never raises drift by itself.
      base::Result<std::string> hash = HashCopy(*remote, change.rules, {legacy, known});
      if (!hash || *hash == change.entry->remote_hash) return true;
    }
    return false;
  };
  if (matches(nullptr) || matches(&change.desired.Get())) return;
  change.drift = true;
  change.reasons.push_back("the server's copy no longer matches what the last apply left behind");
}

namespace {

// Once a change is planned, the applier reads of the service's copy only its top-level scalars
// (stamp, version, archived mark), its version and its metadata member: the other collections,
// compared already, are let go, so that a large copy is not held beside the reply of its update.
// A kept collection that is small is made a tree of its own, so that it does not hold the
// copy's packed bytes alive; a large one stays packed, which costs less than its tree.
// Every level of `v` a tree, so that it holds none of the packed bytes it came from: the mutable
// collections thaw one level at a time.
void MakeOwnTree(Value& v) {
  if (v.IsList()) {
    for (Value& item : v.AsList()) MakeOwnTree(item);
  } else if (v.IsObject()) {
    for (auto& [key, member] : v.AsObject()) MakeOwnTree(member);
  }
}

// Must run after PlanOne, whose drift check and diff need the full copy. Top-level scalars stay in
// place because stamps, versions and archived marks can be read from them.
void LetGoOfComparedCollections(Change& change) {
  if (!change.remote) return;
  constexpr size_t kSmall = 64 << 10;
  for (auto it = change.remote->begin(); it != change.remote->end();) {
    Value& v = it->second;
    bool kept = it->first == change.rules.metadata_field || it->first == change.rules.version_field;
    if (!v.IsList() && !v.IsObject()) {
      ++it;
    } else if (!kept) {
      // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
      it = change.remote->erase(it);
    } else {
      if (v.packed() != nullptr && json::PackedSize(v) <= kSmall) MakeOwnTree(v);
      ++it;
    }
  }
}

}  // namespace

void Planner::Warn(std::string text) {
  std::lock_guard lock(mu_);
  warnings_.push_back(std::move(text));
}

std::map<std::string, Planner::RemoteResult> Planner::FetchRemotes(
    const base::Context& ctx, const std::vector<std::string>& keys) {
  std::vector<std::pair<std::string, const LockEntry*>> work;
  for (const std::string& key : keys) {
    // A key without a lockfile entry gets no result, and MakePlan hands PlanOne a null pointer for
    // it. The entry pointers stay good because the lockfile is not changed while planning.
    if (const LockEntry* entry = lock_.Get(key)) work.emplace_back(key, entry);
  }
  std::map<std::string, RemoteResult> results;
  std::mutex results_mu;
  std::atomic<size_t> next{0};
  auto fetch_until_done = [&] {
    // The atomic increment gives an index to one fetcher alone, so no entry is read twice. A
    // failed read is stored under its key and does not stop the others.
    for (size_t i = next++; i < work.size(); i = next++) {
      const LockEntry& entry = *work[i].second;
      base::Result<Object> got = client_.Get(ctx, entry.kind, entry.id);
      RemoteResult r;
      if (got) {
        r.object = std::move(*got);
      } else {
        r.error = got.error();
      }
      // Taken after Get returns, so the reads themselves run side by side and only the map insert
      // waits.
      std::lock_guard lock(results_mu);
      results[work[i].first] = std::move(r);
    }
  };
  // A fixed set of fetchers takes the entries in turn, so a big lockfile costs no more threads.
  const size_t limit = concurrency > 0 ? static_cast<size_t>(concurrency) : 8;
  {
    // Declared in an inner block so that the threads have joined before `results` is returned;
    // otherwise a fetcher could still be writing to it.
    std::vector<std::jthread> fetchers;
    try {
      // The calling thread fetches too, hence the + 1. With 20 entries and the default limit of 8,
      // seven threads start; with 3 entries two do, and with one or none no thread is started.
      while (fetchers.size() + 1 < std::min(limit, work.size())) {
        fetchers.emplace_back(fetch_until_done);
      }
    } catch (const std::system_error&) {
      // Out of threads: the ones started and this one share the work.
    }
    fetch_until_done();
  }  // the fetchers join here
  return results;
}

// Runs before planning so that wrong credentials give one message instead of a recreate for each
// key. Three reads that all report not found fail here; two of those and a timeout pass, as does a
// single missing resource, and PlanOne deals with them. With `force` the check is skipped.
base::Status Planner::CheckAllMissing(const std::map<std::string, RemoteResult>& results) const {
  if (force || results.size() <= 1) return {};
  for (const auto& [key, r] : results) {
    if (!r.error || !IsNotFound(*r.error)) return {};
  }
  return base::Fail("none of the " + std::to_string(results.size()) + " resources in " +
                    BaseName(lock_.path()) +
                    " were found with these credentials — this usually means they belong to a "
                    "different organization or profile than the one in use. If they really were "
                    "all deleted, re-run with --force to recreate them");
}

void Planner::PlanRecreate(Change& change, const std::string& reason) const {
  // Copied before the entry is reset, since the messages and `replaces` still need the id.
  std::string old_id = change.entry->id;
  change.action = kActionCreate;
  change.replaces = old_id;
  change.entry.reset();
  change.reasons.push_back(old_id + " " + reason + ", so it would be created again with a new id");
  // The change is shown as a create either way, but without `force` it is blocked. `reason` has to
  // read on from the id, as in "is no longer on the server".
  if (!force) {
    change.blocked = base::Error(
        old_id + " " + reason + "; re-run with --force to create a replacement, or remove " +
        change.key + " from " + BaseName(lock_.path()) + " if it is gone for good");
  }
}

base::Result<std::unique_ptr<Change>> Planner::PlanOne(const BodyBuilder& builder,
                                                       const Source& source,
                                                       const std::map<std::string, Target>& targets,
                                                       RemoteResult* remote) {
  // A body that cannot be built ends the whole plan with an error, unlike a blocked change, which
  // stays in the plan to be shown.
  KIV_ASSIGN_OR_RETURN(DesiredBody built, builder.Build(source, targets));
  auto change = std::make_unique<Change>();
  change->rules = registry_.RulesOrZero(source.kind);
  change->key = source.key;
  change->kind = source.kind;
  // Held by address, so the loader's source must outlive the change.
  change->source = &source;
  change->desired = std::move(built.body);
  change->sensitive = std::move(built.sensitive);
  change->unresolved = built.unresolved;
  if (source.payload) {
    change->payload = source.payload;
    // A payload's fingerprint takes the place of the body hash and is compared with the entry's
    // hash in the same way.
    KIV_ASSIGN_OR_RETURN(std::string fp, source.payload->Fingerprint());
    change->hash = fp;
  } else {
    KIV_ASSIGN_OR_RETURN(std::string hash, HashBody(change->desired.Get()));
    change->hash = hash;
  }
  const LockEntry* entry = lock_.Get(source.key);
  if (entry == nullptr) {
    change->action = kActionCreate;
    return change;
  }
  change->entry = *entry;
  // Checked before the read result, so a failed read of the old object does not hide the change of
  // kind. `force` does not lift this block.
  if (entry->kind != source.kind) {
    change->action = kActionCreate;
    change->blocked =
        base::Error("this file was a " + entry->kind + " (" + entry->id + ") and is now a " +
                    source.kind + "; remove it, apply with --prune, then add it back");
    return change;
  }
  if (remote != nullptr && remote->error) {
    if (IsNotFound(*remote->error)) {
      PlanRecreate(*change, "is no longer on the server");
      return change;
    }
    // A failure other than not found says nothing about whether the resource exists, so planning
    // stops rather than guess a create.
    return std::unexpected(base::Error::WithCause(
        "reading " + source.key + " (" + entry->id + "): " + remote->error->message(),
        *remote->error));
  }
  // The reply is read once per plan: the change takes it rather than a copy.
  change->remote = remote != nullptr ? std::move(remote->object) : Object{};
  // Comes before drift detection: an archived copy is replaced under a new id, so how far it has
  // drifted no longer matters.
  if (change->rules.IsArchived(*change->remote)) {
    PlanRecreate(*change, "is archived and cannot be revived");
    return change;
  }
  DetectDrift(*change);
  // The hash alone is not enough. A body equal to the last one applied still needs an update when
  // the service's copy drifted or when the body is unresolved.
  if (change->hash == entry->hash && !change->drift && !change->unresolved) {
    change->action = kActionNoChange;
    return change;
  }
  change->action = kActionUpdate;
  DiffSubject subject{change->key, &change->rules, &change->desired.Get(), &*change->remote,
                      &change->sensitive};
  change->diff = BuildDiff(subject);
  // The hash may differ from the entry's while the diff finds nothing to change, and then no
  // update is needed. Payloads are left out because the diff is given only the bodies, not the
  // payload's content.
  if (!change->drift && !change->unresolved && !change->payload && !change->diff) {
    change->action = kActionNoChange;
    return change;
  }
  // A change to an immutable path is reported ahead of drift and stays blocked even with `force`,
  // which lifts only the drift block. The action and diff are kept so the blocked update can be
  // shown.
  if (std::optional<base::Error> immutable = CheckImmutable(subject, change->diff.get())) {
    change->blocked = std::move(immutable);
  } else if (change->drift && !force) {
    change->blocked = base::Error(entry->id +
                                  " changed outside this config since the last apply; re-run with "
                                  "--force to overwrite it");
  }
  return change;
}

// Stale keys are those in the lockfile that this run did not load. Without `prune` they bring
// warnings and no changes.
std::vector<std::unique_ptr<Change>> Planner::PlanDestroys(
    const std::map<std::string, Source>& loaded) {
  std::vector<std::string> stale;
  for (const std::string& key : lock_.Keys()) {
    if (!loaded.contains(key)) stale.push_back(key);
  }
  std::vector<std::unique_ptr<Change>> out;
  if (!prune) {
    for (const std::string& key : stale) {
      // A remote source is loaded only through a reference: naming it does not load it.
      bool remote = key.starts_with("http://") || key.starts_with("https://");
      Warn(key + " is in the lockfile but was not loaded this run; pass --prune to remove it, or " +
           (remote ? "reference it from a declaration this run loads to keep it tracked"
                   : "name it on the command line to keep it tracked"));
    }
    return out;
  }
  // Kinds registered later are removed first. With kinds registered as A then B, B has rank 1 and
  // goes before A with rank 0; an unknown kind ranks 2 and goes before both. Keys of equal rank go
  // in byte order, which keeps the plan stable between runs.
  std::stable_sort(stale.begin(), stale.end(), [&](const std::string& a, const std::string& b) {
    size_t ra = registry_.Rank(lock_.Get(a)->kind), rb = registry_.Rank(lock_.Get(b)->kind);
    if (ra != rb) return ra > rb;
    return a < b;
  });
  for (const std::string& key : stale) {
    // Never null here, since the key came from this same lockfile.
    const LockEntry* entry = lock_.Get(key);
    auto change = std::make_unique<Change>();
    change->rules = registry_.RulesOrZero(entry->kind);
    change->key = key;
    change->kind = entry->kind;
    change->action = kActionDestroy;
    change->entry = *entry;
    out.push_back(std::move(change));
  }
  return out;
}

base::Result<std::unique_ptr<Plan>> Planner::MakePlan(const base::Context& ctx,
                                                      const Loader& loader) {
  KIV_ASSIGN_OR_RETURN(std::vector<std::string> order, loader.TopoOrder());
  std::map<std::string, RemoteResult> remotes = FetchRemotes(ctx, order);
  KIV_RETURN_IF_ERROR(CheckAllMissing(remotes));
  auto plan = std::make_unique<Plan>();
  plan->lockfile_path = lock_.path();
  plan->lockfile_existed = lock_.existed();
  plan->builder.emplace(registry_, loader.Slots());
  std::map<std::string, Target> targets;
  for (const std::string& key : order) {
    auto remote = remotes.find(key);
    // One key that fails to plan abandons the whole plan, so a partial one is never returned.
    KIV_ASSIGN_OR_RETURN(std::unique_ptr<Change> change,
                         PlanOne(*plan->builder, loader.Sources().at(key), targets,
                                 remote == remotes.end() ? nullptr : &remote->second));
    // Stored before the next key is planned, as later bodies may refer to this one. It has to
    // happen before `change` is moved into the plan.
    targets[key] = TargetAfter(*change);
    LetGoOfComparedCollections(*change);
    plan->changes.push_back(std::move(change));
  }
  for (auto& destroy : PlanDestroys(loader.Sources())) plan->changes.push_back(std::move(destroy));
  {
    std::lock_guard lock(mu_);
    plan->warnings = warnings_;
  }
  return plan;
}

}  // namespace kiv::apply
