// The plan of one apply run: for every loaded resource key, in dependency order, the action the
// applier will take and why, followed by the removals of tracked keys no longer declared (when
// pruning). The planner compares three things per key: the body built from the declaration,
// the lockfile entry of the last apply and the service's copy now, read in parallel. A change
// that may not go ahead carries its reason in `blocked`; such a plan is shown, never applied.
#ifndef KIV_APPLY_PLAN_H_
#define KIV_APPLY_PLAN_H_

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/error.h>

#include "apply/diff.h"
#include "apply/loader.h"
#include "apply/lockfile.h"
#include "apply/model.h"

namespace kiv::apply {

inline constexpr std::string_view kActionCreate = "create";
inline constexpr std::string_view kActionUpdate = "update";
inline constexpr std::string_view kActionNoChange = "no change";
inline constexpr std::string_view kActionDestroy = "destroy";

struct Change {
  std::string key;
  Kind kind;
  std::string action;
  const Source* source = nullptr;  // none for a removal
  std::optional<LockEntry> entry;  // none for a new key and for a recreate
  HeldBody desired;                // what the service should hold
  // The service's copy, when one was read; once planned, its top-level scalars, version and
  // metadata member only (see MakePlan).
  std::optional<Object> remote;
  std::string hash;            // body hash or payload fingerprint
  std::unique_ptr<Diff> diff;  // updates only
  std::vector<std::string> reasons;
  SensitivePaths sensitive;
  std::string replaces;  // a recreate: the id it replaces
  bool drift = false;
  std::optional<base::Error> blocked;
  bool unresolved = false;
  KindRules rules;
  std::shared_ptr<const Payload> payload;

  // The service copy's version, or "".
  std::string RemoteVersion() const;
  // RemoteVersion, else the lockfile entry's version.
  std::string CurrentVersion() const;
};

struct Plan {
  std::vector<std::unique_ptr<Change>> changes;
  std::vector<std::string> warnings;
  std::string lockfile_path;
  bool lockfile_existed = false;
  std::optional<BodyBuilder> builder;

  std::vector<const Change*> Blocked() const;
  // Creates, updates, removals and unchanged, over every change.
  std::array<int, 4> Counts() const;
  bool HasWork() const;
};

// What a later reference to the change's key resolves to once the apply is done.
Target TargetAfter(const Change& change);

class Planner {
 public:
  // All three must outlive the planner; the client must allow concurrent Get calls.
  Planner(const Registry& registry, Client& client, const Lockfile& lock)
      : registry_(registry), client_(client), lock_(lock) {}

  bool force = false;
  bool prune = false;
  int concurrency = 0;  // remote reads at once; 0 or less: 8

  // Each change's service copy is cut, once the change is planned, to what the applier reads:
  // the collections it was compared by are let go.
  base::Result<std::unique_ptr<Plan>> MakePlan(const base::Context& ctx, const Loader& loader);

 private:
  struct RemoteResult {
    Object object;
    std::optional<base::Error> error;
  };
  std::map<std::string, RemoteResult> FetchRemotes(const base::Context& ctx,
                                                   const std::vector<std::string>& keys);
  base::Status CheckAllMissing(const std::map<std::string, RemoteResult>& results) const;
  base::Result<std::unique_ptr<Change>> PlanOne(const BodyBuilder& builder, const Source& source,
                                                const std::map<std::string, Target>& targets,
                                                RemoteResult* remote);
  void PlanRecreate(Change& change, const std::string& reason) const;
  std::vector<std::unique_ptr<Change>> PlanDestroys(const std::map<std::string, Source>& loaded);
  void Warn(std::string text);

  const Registry& registry_;
  Client& client_;
  const Lockfile& lock_;
  std::mutex mu_;
  std::vector<std::string> warnings_;
};

// Sets `drift` and the reasons from the stamps and the remote hash of the last apply.
void DetectDrift(Change& change);

// The lockfile's file name without its folder.
std::string BaseName(const std::string& path);

}  // namespace kiv::apply

#endif  // KIV_APPLY_PLAN_H_
