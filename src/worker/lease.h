// The lease of one work item: heartbeats keep it alive while the item is handled, the replies
// say how long the service grants and when it wants the worker to let go, a loss or a shutdown
// cancels the work, and the item is stopped on the service at the end unless the lease was lost.
#ifndef KIV_WORKER_LEASE_H_
#define KIV_WORKER_LEASE_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include <kiv/api/environments.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/client_core.h>
#include <kiv/worker/log.h>
#include <kiv/worker/requests.h>

namespace kiv::worker {

inline constexpr std::string_view kNoHeartbeat = "NO_HEARTBEAT";

class WorkLease {
 public:
  WorkLease(WorkItem item, std::string last_heartbeat, sdk::RequestOptions req_opts, Logger log,
            sdk::Client client);

  // Holds the lease while `work` runs with a context that ends when the lease is lost, the
  // service asks for a shutdown or `ctx` ends. A failure of `work` after the lease was lost is
  // logged and dropped: the caller asks Lost() to tell that case apart.
  base::Status HoldDuring(const base::Context& ctx,
                          const std::function<base::Status(const base::Context&)>& work);

  bool Lost() const { return until_lost_.Done(); }
  // The lease was lost only once the work had ended: the service refused (401) the final stop
  // that releases it. The work itself was done.
  bool LostAtStop() const { return lost_at_stop_; }
  Duration TTL() const { return Duration(ttl_nanos_.load()); }
  // Ends when the lease is lost; valid once HoldDuring has started.
  const base::Context& UntilLost() const { return until_lost_; }

 private:
  using Clock = std::chrono::steady_clock;

  base::Status ExtendWhenDue(const base::Context& x);
  base::Status Extend(const base::Context& x);
  base::Status SendHeartbeat(const base::Context& x);
  void StopIfHeld(const base::Context& c);

  sdk::Client client_;
  WorkItem work_;
  sdk::RequestOptions req_opts_;
  Logger log_;
  base::Context until_lost_;
  std::function<void()> lose_ = [] {};
  std::atomic<int64_t> ttl_nanos_;
  bool shutdown_ = false;
  bool lost_at_stop_ = false;
  std::string last_heartbeat_;
  Clock::time_point heartbeat_due_at_;
  Clock::time_point expires_at_;
};

}  // namespace kiv::worker

#endif  // KIV_WORKER_LEASE_H_
