/*
 * Claims work items one at a time, with a single Next call covering the polls, pauses and retries
 * in between. Next first finishes the previous item, then loops until it claims one, drains the
 * queue, meets a permanent failure or finds the poller closed or its context ended. The failure
 * count and idle times carry over between calls and set the pauses and log lines. An item's span
 * opens before its acknowledgement, and FinishCurrent sends the stop request before it ends that
 * span.
 */
#include "kiv/worker/poller.h"

#include <kiv/base/duration.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/services/sessions.h>
#include <kiv/sdk/tracing.h>

namespace kiv::worker {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

std::unique_ptr<WorkPoller> NewWorkPoller(base::Context ctx, sdk::Client client,
                                          WorkPollerOptions options) {
  return std::make_unique<WorkPoller>(std::move(ctx), std::move(client), std::move(options));
}

// A missing id or key is kept in err_, so Next skips its loop and returns false without a request.
// work_ctx_ copies the member ctx_, since the parameter has been moved from by then.
WorkPoller::WorkPoller(base::Context ctx, sdk::Client client, WorkPollerOptions options)
    : ctx_(std::move(ctx)), client_(std::move(client)), opts_(std::move(options)), work_ctx_(ctx_) {
  log_ =
      opts_.logger.With({{"component", "work-poller"}, {"environment_id", opts_.environment_id}});
  req_opts_ =
      HelperReqOpts(opts_.request_options, opts_.environment_key, "environments-work-poller");
  poll_params_.quorvelid_worker_id =
      opts_.worker_id.empty() ? DefaultWorkerID(log_) : opts_.worker_id;
  if (!opts_.block_ms.IsNull()) {
    poll_params_.block_ms = opts_.block_ms.Or(999);
  }
  if (opts_.reclaim_older_than_ms.Valid()) {
    poll_params_.reclaim_older_than_ms = opts_.reclaim_older_than_ms.value();
  }
  if (opts_.environment_id.empty()) {
    err_ = base::Error("environments: WorkPollerOptions.EnvironmentID is required");
  } else if (opts_.environment_key.empty()) {
    err_ = base::Error("environments: WorkPollerOptions.EnvironmentKey is required");
  } else {
    log_.Info("poller starting",
              {{"drain", opts_.drain}, {"auto_stop", opts_.auto_stop.value_or(true)}});
  }
}

bool WorkPoller::Next() {
  FinishCurrent();
  while (!err_ && !closed_ && !ctx_.Done()) {
    auto polled = client_.beta().environments().work.Poll(ctx_, opts_.environment_id, poll_params_,
                                                          req_opts_);
    // Tested before the result, so a poll cut short by the end of the context is neither logged
    // nor kept as an error.
    if (ctx_.Done()) break;
    if (!polled) {
      if (IsPermanentFailure(polled.error())) {
        log_.Error("poll failed permanently", {{"error", polled.error().message()}});
        err_ = base::Error::Wrap("environments: poll failed", polled.error());
        break;
      }
      Sleep(ctx_, AfterFailedPoll(polled.error()));
      continue;
    }
    std::string_view raw = polled->RawJSON();
    if (raw.empty() || raw == "null") {
      if (opts_.drain) {
        log_.Info("queue drained");
        return false;
      }
      Sleep(ctx_, AfterEmptyPoll());
      continue;
    }
    if (!Ack(*polled)) continue;
    current_ = std::move(*polled);
    // A separate copy, so Current still gives the item after StopCurrent has emptied to_stop_.
    if (opts_.auto_stop.value_or(true)) to_stop_ = current_;
    return true;
  }
  return false;
}

void WorkPoller::StartWorkSpan(const WorkItem& item) {
  work_ctx_ = ctx_;
  // The settings this poller's own requests carry, so the span has the client's provider,
  // platform and tracing switches.
  sdk::RequestOptions traced = client_.options();
  traced.insert(traced.end(), req_opts_.begin(), req_opts_.end());
  telemetry::ContextSpan work = telemetry::StartEnvironmentWorkSpan(
      ctx_, item->EnvironmentID().value, item->ID().value, item->Data().value.ID().value,
      sdk::OpenTelemetryOptions(ctx_, traced));
  work_ctx_ = work.context;
  work_span_ = telemetry::HeldSpan(std::move(work.span));
}

void WorkPoller::FinishWork(const base::Error* error) {
  if (!work_span_) return;
  if (ctx_.Done()) {
    work_span_.Stop();
  } else {
    work_span_.End(error);
  }
}

bool WorkPoller::Ack(const WorkItem& item) {
  Logger item_log =
      log_.With({{"work_id", item->ID().value}, {"work_type", item->Data().value.Type().value}});
  StartWorkSpan(item);
  sdk::RequestOptions opts = req_opts_;
  opts.push_back(sdk::option::WithRequestTimeout(seconds(30)));
  auto acked = client_.beta().environments().work.Ack(work_ctx_, item->EnvironmentID().value,
                                                      item->ID().value, {}, opts);
  if (!acked) {
    if (!ctx_.Done()) item_log.Warn("ack failed", {{"error", acked.error().message()}});
    FinishWork(&acked.error());
    // Shared with failed polls. A poll that brings an item does not reset it, so acknowledgements
    // that fail in a row wait longer up to the cap: 2 to 3 s after the first, 4 to 5 s after the
    // second.
    ++failures_;
    Sleep(ctx_, Jitter(Duration::zero(), seconds(1)) + Backoff(failures_, seconds(60)));
    return false;
  }
  failures_ = 0;
  idle_since_.reset();
  item_log.Info("claimed work");
  return true;
}

// Allows one Info line per 300 s of idling. With empty polls at 0, 120 and 310 s, the first logs
// the start, the second only a Debug line and the third an idle time of 310 s, from which the next
// 300 s count. A failed poll in between leaves the idle start as it is.
Duration WorkPoller::AfterEmptyPoll() {
  failures_ = 0;
  auto now = Clock::now();
  if (!idle_since_) {
    idle_since_ = now;
    last_report_ = now;
    log_.Info("idle; polling for work");
  } else if (now - last_report_ < seconds(300)) {
    log_.Debug("poll returned no work");
  } else {
    last_report_ = now;
    auto idle = std::chrono::round<seconds>(now - *idle_since_);
    log_.Info("still polling; idle for " + base::FormatDuration(idle));
  }
  return Jitter(seconds(1), seconds(3));
}

Duration WorkPoller::AfterFailedPoll(const base::Error& error) {
  ++failures_;
  Duration delay = Jitter(Duration::zero(), seconds(1)) + Backoff(failures_, seconds(60));
  log_.Warn("poll failed, backing off", {{"error", error.message()}, {"backoff", delay}});
  return delay;
}

void WorkPoller::FinishCurrent() {
  if (to_stop_) StopCurrent();
  FinishWork(nullptr);
}

void WorkPoller::StopCurrent() {
  WorkItem item = std::move(*to_stop_);
  // Emptied before the request, so a claimed item gets one round of stopping, even when that fails
  // and Close follows.
  to_stop_.reset();
  std::string credential = SessionsTokenFromSecret(item->Secret().value);
  if (credential.empty()) credential = opts_.environment_key;
  Logger item_log = log_.With({{"work_id", item->ID().value}});
  auto stopped = StopItem(
      work_ctx_, client_, item, true,
      HelperReqOpts(opts_.request_options, credential, "environments-work-poller"), item_log);
  // A 401 leads to a second try with the environment key from req_opts_ and force off. Its result
  // is dropped here because StopItem has already logged a failure.
  if (!stopped && IsStatus(stopped.error(), 401)) {
    (void)StopItem(work_ctx_, client_, item, false, req_opts_, item_log);
  }
}

void WorkPoller::Close() {
  if (closed_) return;
  closed_ = true;
  // Still sends the stop after the context has ended, because StopItem detaches from its
  // cancellation.
  FinishCurrent();
}

}  // namespace kiv::worker
