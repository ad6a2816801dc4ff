// Takes work items from one environment's queue: long-polls, acknowledges each item it takes,
// hands it to the caller and, unless told otherwise, stops the previous item before it looks
// for the next. Paces itself after empty polls and failures. Used from one task at a time.
#ifndef KIV_WORKER_POLLER_H_
#define KIV_WORKER_POLLER_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <kiv/api/environments.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/json/opt.h>
#include <kiv/sdk/client_core.h>
#include <kiv/telemetry/internal_spans.h>
#include <kiv/worker/log.h>
#include <kiv/worker/requests.h>

namespace kiv::worker {

struct WorkPollerOptions {
  std::string environment_id;
  std::string environment_key;
  std::string worker_id;  // empty: DefaultWorkerID
  sdk::RequestOptions request_options;
  bool drain = false;             // the first empty poll ends Next
  std::optional<bool> auto_stop;  // unset means true
  json::Opt<int64_t> block_ms;    // unset: 999; null: not sent
  json::Opt<int64_t> reclaim_older_than_ms;
  Logger logger;
};

// The poller holds a copy of the client. Its calls must not overlap; to stop a Next that waits
// from another thread, cancel the poller's context. The caller closes it (the destructor does
// too), which stops the last item unless `auto_stop` is false.
class WorkPoller {
 public:
  WorkPoller(base::Context ctx, sdk::Client client, WorkPollerOptions options);
  ~WorkPoller() { Close(); }
  WorkPoller(const WorkPoller&) = delete;
  WorkPoller& operator=(const WorkPoller&) = delete;

  // True when a new item was claimed and acknowledged; false when polling is over.
  bool Next();
  const WorkItem& Current() const { return current_; }
  // The terminal error; none after a drain, a close or the end of the context.
  const std::optional<base::Error>& Err() const { return err_; }
  // Stops the last item as Next would; idempotent.
  void Close();

  // The context for the work of the current item: it carries the item's work span, which
  // opens just before the acknowledgement, so every request made for the item is its
  // descendant. The poller's own context while no item has a span.
  const base::Context& WorkContext() const { return work_ctx_; }
  // Ends the current item's work span: failed with `error`, else Ok; no status once the
  // poller's context has ended. Does nothing without a span; Next and Close call it too.
  void FinishWork(const base::Error* error);

 private:
  void StartWorkSpan(const WorkItem& item);
  bool Ack(const WorkItem& item);
  void FinishCurrent();
  void StopCurrent();
  Duration AfterEmptyPoll();
  Duration AfterFailedPoll(const base::Error& error);

  base::Context ctx_;
  sdk::Client client_;
  WorkPollerOptions opts_;
  Logger log_;
  sdk::RequestOptions req_opts_;
  api::BetaEnvironmentWorkPollParams poll_params_;
  WorkItem current_;
  std::optional<WorkItem> to_stop_;
  std::optional<base::Error> err_;
  base::Context work_ctx_;
  telemetry::HeldSpan work_span_;
  bool closed_ = false;
  int failures_ = 0;
  std::optional<std::chrono::steady_clock::time_point> idle_since_;
  std::chrono::steady_clock::time_point last_report_;
};

// A poller that polls on its first Next; a missing id or key shows through Next and Err.
std::unique_ptr<WorkPoller> NewWorkPoller(base::Context ctx, sdk::Client client,
                                          WorkPollerOptions options);

}  // namespace kiv::worker

#endif  // KIV_WORKER_POLLER_H_
