#include "apply/applier.h"

#include <new>

#include <kiv/json/item_cursor.h>

#include "apply/body_path.h"
#include "apply/canonical.h"
#include "apply/diff.h"

namespace kiv::apply {
namespace {

// Clears what the declaration files dropped: removed top-level keys as null, and metadata keys
// the service holds that the file no longer has as null inside the metadata object.
void ApplyClears(Object& body, const Change& change) {
  for (const std::string& key : Clears(change.diff.get())) body[key] = Value();
  const std::string& field = change.rules.metadata_field;
  if (field.empty() || !change.remote) return;
  auto remote = change.remote->find(field);
  if (remote == change.remote->end()) return;
  auto own = body.find(field);
  // Both read where they stand: a large metadata object is not made a tree to be compared.
  std::vector<std::pair<std::string, Value>> removed =
      RemovedMetadata(own == body.end() ? nullptr : &own->second, &remote->second);
  if (removed.empty()) return;
  Object meta;
  if (own != body.end()) {
    json::ItemCursor members(own->second);
    std::string_view key;
    while (const Value* v = members.Next(&key)) meta.emplace(std::string(key), *v);
  }
  for (auto& [key, before] : removed) meta[key] = Value();
  body[field] = Value(std::move(meta));
}

// Memory ran out once the service was asked for the change and before its answer was read, so
// nothing tells whether it was made: the user is to look before another run makes it again.
base::Error MayHaveLanded(const Change& change) {
  const bool create = change.action == kActionCreate;
  return base::Error(std::string("out of memory while its ") + (create ? "create" : "update") +
                     " was sent or its answer read: the " + change.kind +
                     (create ? " may have been created" : " may have been updated") +
                     "; look for it on the service before running apply again");
}

}  // namespace

base::Error JoinErrors(const std::vector<base::Error>& errors) {
  std::string text;
  for (const base::Error& e : errors) text += (text.empty() ? "" : "\n") + e.message();
  return base::Error::WithCause(text, errors.front());
}

std::optional<base::Error> Applier::SaveState(std::optional<base::Error> so_far) {
  base::Result<std::optional<KeptAside>> saved = lock_.Save();
  saved_ = saved.has_value();
  if (!saved) {
    base::Error save = base::Error::Wrap("writing " + lock_.path(), saved.error());
    if (!so_far) return save;
    return JoinErrors({*so_far, save});
  }
  if (*saved && kept_aside_) kept_aside_(**saved);
  return so_far;
}

ApplyOutcome Applier::Apply(const base::Context& ctx, const Plan& plan) {
  std::vector<base::Error> blocked;
  for (const Change* c : plan.Blocked()) {
    blocked.push_back(base::Error::WithCause(c->key + ": " + c->blocked->message(), *c->blocked));
  }
  if (!blocked.empty()) return {std::nullopt, JoinErrors(blocked)};
  ApplyResult result;
  std::map<std::string, Target> targets;
  for (const auto& change : plan.changes) {
    if (ctx.Done()) {
      std::optional<base::Error> e = SaveState(base::Error("interrupted"));
      return {result, std::move(e), saved_};
    }
    base::Result<Target> target = base::Fail("out of memory");
    try {
      target = ApplyOne(plan, *change, targets, result);
    } catch (const std::bad_alloc&) {
      // Ends the run as any failing change does, with what was done so far saved.
    }
    if (!target) {
      Tell(*change, change->entry ? change->entry->id : "", "failed", &target.error());
      std::optional<base::Error> e = SaveState(
          base::Error::WithCause(change->key + ": " + target.error().message(), target.error()));
      return {result, std::move(e), saved_};
    }
    if (change->action != kActionDestroy) targets[change->key] = *target;
  }
  std::optional<base::Error> e = SaveState(std::nullopt);
  return {result, std::move(e), saved_};
}

base::Result<Target> Applier::ApplyOne(const Plan& plan, const Change& change,
                                       const std::map<std::string, Target>& targets,
                                       ApplyResult& result) {
  if (change.action == kActionCreate || change.action == kActionUpdate) {
    return Write(plan, change, targets, result);
  }
  if (change.action == kActionDestroy) return DestroyOne(change, result);
  if (change.action == kActionNoChange) {
    ++result.unchanged;
    auto it = lock_.resources().find(change.key);
    if (it != lock_.resources().end()) {
      if (change.hash != it->second.hash) it->second.hash = change.hash;
      it->second.stamp = change.rules.StampOf(change.remote ? &*change.remote : nullptr);
    }
    Tell(change, change.entry ? change.entry->id : "", "unchanged");
    return TargetAfter(change);
  }
  return base::Fail("unknown action " + std::string("\"") + change.action + "\"");
}

base::Result<Target> Applier::Write(const Plan& plan, const Change& change,
                                    const std::map<std::string, Target>& targets,
                                    ApplyResult& result) {
  // A change once started runs to its end, even after an interrupt.
  const base::Context detached = base::Context::Background();
  KIV_ASSIGN_OR_RETURN(DesiredBody built, plan.builder->Build(*change.source, targets));
  if (built.unresolved) {
    return base::Fail(change.key +
                      ": a referenced resource was applied but reported no ID or version to pin; "
                      "re-run apply to read it back from the server");
  }
  std::string hash = change.hash;
  if (!change.payload) {
    KIV_ASSIGN_OR_RETURN(std::string h, HashBody(built.body.Get()));
    hash = h;
  }
  base::Result<Object> reply;
  std::string id;
  if (change.action == kActionCreate) {
    try {
      reply = client_.Create(detached, change.kind, Request{built.body.Get(), change.payload});
    } catch (const std::bad_alloc&) {
      return base::Fail(MayHaveLanded(change));
    }
    if (!reply) return std::unexpected(reply.error());
    auto it = reply->find("id");
    if (it == reply->end() || !it->second.IsString() || it->second.AsString().empty()) {
      return base::Fail("the API returned no id for the created " + change.kind);
    }
    id = it->second.AsString();
  } else {
    id = change.entry->id;
    Object body = std::move(built.body).Take();
    ApplyClears(body, change);
    for (const std::string& path : change.rules.immutable) DeletePath(body, path);
    if (change.rules.update_needs_version) {
      std::string current = change.RemoteVersion();
      if (current.empty()) {
        return base::Fail("cannot update " + id +
                          ": the server did not report a current version, and sending none "
                          "would skip the concurrent-write check");
      }
      body["version"] = *VersionValue(current, change.rules);
    }
    try {
      reply = client_.Update(detached, change.kind, id, Request{body, change.payload});
    } catch (const std::bad_alloc&) {
      return base::Fail(MayHaveLanded(change));
    }
    if (!reply) return std::unexpected(reply.error());
  }

  // The service has made the change: it is saved with what is known for sure before what the
  // answer adds is read, so that memory running out there, however it ends the run, still
  // leaves it recorded. The answer is let go before the last save.
  LockEntry entry;
  entry.kind = change.kind;
  entry.id = id;
  entry.hash = hash;
  if (change.source != nullptr) {
    entry.revision = change.source->pin.revision;
    entry.subpath = change.source->pin.subpath;
  }
  lock_.resources()[change.key] = entry;
  // A failure here is told by the save below, after the change itself.
  (void)SaveState(std::nullopt);
  bool answer_read = true;
  try {
    entry.version = ResponseVersion(&*reply, change.rules);
    if (!change.payload) {
      if (base::Result<std::string> rh = HashCopy(*reply, change.rules)) {
        entry.remote_hash = *rh;
      }
      entry.stamp = change.rules.StampOf(&*reply);
    }
  } catch (const std::bad_alloc&) {
    answer_read = false;
  }
  reply = Object();
  const std::string version = entry.version;
  lock_.resources()[change.key] = std::move(entry);
  if (change.action == kActionCreate) {
    ++result.created;
    Tell(change, id, "created");
  } else {
    ++result.updated;
    Tell(change, id, "updated");
  }
  if (std::optional<base::Error> e = SaveState(std::nullopt)) return std::unexpected(*e);
  if (!answer_read) {
    return base::Fail("out of memory reading the service's answer; the lockfile records it as " +
                      id);
  }
  Target t;
  t.kind = change.kind;
  t.id = id;
  t.version = VersionValue(version, change.rules);
  t.versioned = !change.rules.version_field.empty();
  t.known = true;
  return t;
}

base::Result<Target> Applier::DestroyOne(const Change& change, ApplyResult& result) {
  std::string verb = change.rules.destroy.past;
  if (auto s = client_.Destroy(base::Context::Background(), change.kind, change.entry->id); !s) {
    if (!IsNotFound(s.error())) return std::unexpected(s.error());
    verb = "already gone";
  }
  lock_.resources().erase(change.key);
  ++result.destroyed;
  Tell(change, change.entry->id, verb);
  if (std::optional<base::Error> e = SaveState(std::nullopt)) return std::unexpected(*e);
  return Target{};
}

}  // namespace kiv::apply
