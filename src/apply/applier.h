// Carries out an approved plan one change at a time, in plan order, and keeps the lockfile in
// step: after every create, update and removal the outcome is recorded and the lockfile saved,
// so a run that stops part-way leaves a lockfile that says exactly what was done. Each body's
// references are resolved at the last moment, so a resource created earlier in the run is
// referred to by its new id and version.
#ifndef KIV_APPLY_APPLIER_H_
#define KIV_APPLY_APPLIER_H_

#include <functional>
#include <optional>
#include <string>

#include <kiv/base/context.h>
#include <kiv/base/error.h>

#include "apply/lockfile.h"
#include "apply/model.h"
#include "apply/plan.h"

namespace kiv::apply {

struct ApplyResult {
  int created = 0;
  int updated = 0;
  int destroyed = 0;
  int unchanged = 0;
};

// Told about each change as it ends: the id, the verb ("created", "updated", "unchanged", the
// kind's past tense of removal, "already gone" or "failed") and, for "failed", the error.
using ApplyProgress = std::function<void(const Change& change, const std::string& id,
                                         const std::string& verb, const base::Error* error)>;

// Told when a save found the lockfile on disk unreadable and kept it aside.
using KeptAsideNotice = std::function<void(const KeptAside& kept)>;

struct ApplyOutcome {
  std::optional<ApplyResult> result;  // none when the plan has blocked changes
  std::optional<base::Error> error;
  // The lockfile's last save succeeded: it records everything the apply did.
  bool recorded = true;
};

class Applier {
 public:
  // Both must outlive the applier.
  Applier(Client& client, Lockfile& lock, ApplyProgress progress = {},
          KeptAsideNotice kept_aside = {})
      : client_(client),
        lock_(lock),
        progress_(std::move(progress)),
        kept_aside_(std::move(kept_aside)) {}

  ApplyOutcome Apply(const base::Context& ctx, const Plan& plan);

 private:
  base::Result<Target> ApplyOne(const Plan& plan, const Change& change,
                                const std::map<std::string, Target>& targets, ApplyResult& result);
  base::Result<Target> Write(const Plan& plan, const Change& change,
                             const std::map<std::string, Target>& targets, ApplyResult& result);
  base::Result<Target> DestroyOne(const Change& change, ApplyResult& result);
  std::optional<base::Error> SaveState(std::optional<base::Error> so_far);
  void Tell(const Change& change, const std::string& id, const std::string& verb,
            const base::Error* error = nullptr) const {
    if (progress_) progress_(change, id, verb, error);
  }

  Client& client_;
  Lockfile& lock_;
  ApplyProgress progress_;
  KeptAsideNotice kept_aside_;
  bool saved_ = true;  // the last save succeeded
};

// The joined text of several errors, one a line; the first keeps its kind testable.
base::Error JoinErrors(const std::vector<base::Error>& errors);

}  // namespace kiv::apply

#endif  // KIV_APPLY_APPLIER_H_
