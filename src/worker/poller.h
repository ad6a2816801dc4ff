// Takes work items from one environment's queue: long-polls, acknowledges each item it takes,
// hands it to the caller and, unless told otherwise, stops the previous item before it looks
// for the next. Paces itself after empty polls and failures. Used from one task at a time.
#ifndef KIV_WORKER_POLLER_H_
#define KIV_WORKER_POLLER_H_

#include <chrono>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "json/opt.h"
#include "sdk/client.h"
#include "worker/log.h"
#include "worker/requests.h"

namespace worker {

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

 private:
  bool Ack(const WorkItem& item);
  void FinishCurrent();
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
  bool closed_ = false;
  int failures_ = 0;
  std::optional<std::chrono::steady_clock::time_point> idle_since_;
  std::chrono::steady_clock::time_point last_report_;
};

}  // namespace worker

#endif  // KIV_WORKER_POLLER_H_
