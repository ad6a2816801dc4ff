#include "kiv/worker/lease.h"

#include <new>
#include <optional>
#include <thread>

#include <kiv/base/thread_start.h>
#include <kiv/sdk/api_error.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/services/sessions.h>

namespace kiv::worker {

using std::chrono::seconds;

namespace {

constexpr Duration kInitialTTL = seconds(300);

bool IsHeartbeatPreconditionFailure(const base::Error& error) {
  const auto* api = error.As<sdk::ApiError>();
  return api != nullptr && api->ErrorCode() == "heartbeat_precondition_failed";
}

}  // namespace

WorkLease::WorkLease(WorkItem item, std::string last_heartbeat, sdk::RequestOptions req_opts,
                     Logger log, sdk::Client client)
    : client_(std::move(client)),
      work_(std::move(item)),
      req_opts_(std::move(req_opts)),
      log_(std::move(log)),
      ttl_nanos_(kInitialTTL.count()),
      last_heartbeat_(std::move(last_heartbeat)) {
  heartbeat_due_at_ = Clock::now();
  expires_at_ = heartbeat_due_at_ + kInitialTTL;
}

base::Status WorkLease::HoldDuring(const base::Context& c,
                                   const std::function<base::Status(const base::Context&)>& work) {
  auto lost = c.WithoutCancel().WithCancel();
  until_lost_ = lost.context;
  lose_ = lost.cancel;

  bool started = false;
  base::Status result = ExtendWhenDue(c);
  if (result && !shutdown_ && !Lost() && !c.Done()) {
    auto w = c.WithCancel();
    auto l = until_lost_.WithCancel();
    // Memory running out in the heartbeats ends them and the work, which fails so; the handler
    // only says so, as anything more could need memory.
    bool ran_out_of_memory = false;
    auto heartbeats = base::StartThread([&] {
      try {
        while (!shutdown_ && !Lost() && !w.context.Done()) (void)ExtendWhenDue(w.context);
        w.cancel();
        if (shutdown_) return;
        auto wait = expires_at_ - Clock::now();
        if (!l.context.WaitFor(wait) && !Lost()) {
          log_.Error("lease assumed lost: no heartbeat succeeded in time");
          lose_();
        }
      } catch (const std::bad_alloc&) {
        ran_out_of_memory = true;
        w.cancel();
      }
    });
    if (heartbeats) {
      started = true;
      {
        // The heartbeats end with the work, however it ends: a failure that unwinds through
        // here still finds them joined.
        struct EndHeartbeats {
          base::Context::WithCancelResult& w;
          base::Context::WithCancelResult& l;
          std::thread& thread;
          ~EndHeartbeats() {
            w.cancel();
            l.cancel();
            thread.join();
          }
        } end{w, l, *heartbeats};
        result = work(w.context);
      }
      if (ran_out_of_memory) {
        result = base::Fail(base::Error::Wrap("heartbeats", base::Error("out of memory")));
      }
    } else {
      // Without heartbeats the lease would lapse under the work: the item is not started.
      result = base::Fail(base::Error::Wrap("heartbeats", heartbeats.error()));
    }
  }
  StopIfHeld(c);
  if (!result && started && Lost()) {
    log_.Error("work item failed after its lease was lost", {{"error", result.error().message()}});
    return {};
  }
  return result;
}

base::Status WorkLease::ExtendWhenDue(const base::Context& x) {
  Sleep(x, heartbeat_due_at_ - Clock::now());
  if (x.Done()) return {};
  return Extend(x);
}

base::Status WorkLease::Extend(const base::Context& x) {
  auto d = x.WithDeadline(expires_at_);
  base::CancelOnExit release(d.cancel);
  // With no timer to watch the expiry the tries would end at once and the lease be taken for
  // lost: the heartbeat fails with the reason instead.
  if (auto err = d.context.Err(); err && err->Is<base::TimerNotStartedError>()) {
    return base::Fail(base::Error::Wrap("heartbeat", *err));
  }
  for (int attempt = 0;; ++attempt) {
    base::Status sent = SendHeartbeat(x);
    if (sent) return {};
    const base::Error& error = sent.error();
    if (IsHeartbeatPreconditionFailure(error)) {
      log_.Error("lease lost: heartbeat precondition failed", {{"error", error.message()}});
      lose_();
      return {};
    }
    if (IsPermanentFailure(error)) {
      log_.Error("permanent heartbeat failure", {{"error", error.message()}});
      lose_();
      return base::Fail(base::Error::Wrap("heartbeat", error));
    }
    log_.Warn("transient heartbeat failure", {{"error", error.message()}});
    Duration backoff = Backoff(attempt, seconds(30));
    if (!Sleep(d.context, Jitter(backoff / 2, backoff))) break;
  }
  if (!x.Done()) {
    log_.Error("lease assumed lost: no heartbeat succeeded in time");
    lose_();
  }
  return {};
}

base::Status WorkLease::SendHeartbeat(const base::Context& x) {
  const Clock::time_point sent_at = Clock::now();
  // A heartbeat in flight when `x` ends gets 5 s more to finish.
  auto request = x.WithoutCancel().WithCancel();
  std::optional<std::thread> grace;
  // However the heartbeat ends, memory running out included, the grace is cut short and its
  // thread joined.
  struct EndGrace {
    base::Context::WithCancelResult& request;
    std::optional<std::thread>& thread;
    ~EndGrace() {
      request.cancel();
      if (thread) thread->join();
    }
  } end_grace{request, grace};
  auto watch = x.OnDone([&request, &grace] {
    auto started = base::StartThread([cancel = request.cancel, ctx = request.context] {
      try {
        ctx.WaitFor(seconds(5));
      } catch (const std::bad_alloc&) {
        // The grace ends early.
      }
      cancel();
    });
    if (started) {
      grace.emplace(std::move(*started));
    } else {
      request.cancel();  // no grace without a thread to time it
    }
  });
  api::BetaEnvironmentWorkHeartbeatParams params;
  params.expected_last_heartbeat = last_heartbeat_;
  sdk::RequestOptions opts = req_opts_;
  opts.push_back(sdk::option::WithMaxRetries(0));
  opts.push_back(sdk::option::WithRequestTimeout(seconds(30)));
  auto reply = client_.beta().environments().work.Heartbeat(
      request.context, work_->EnvironmentID().value, work_->ID().value, params, opts);
  watch.reset();
  if (!reply) return base::Fail(reply.error());
  if ((*reply)->LeaseExtended().value) {
    Duration ttl = seconds((*reply)->TTLSeconds().value);
    ttl_nanos_.store(ttl.count());
    heartbeat_due_at_ = sent_at + std::min<Duration>(ttl / 2, seconds(30));
    expires_at_ = sent_at + ttl;
    last_heartbeat_ = (*reply)->LastHeartbeat().value;
  } else {
    log_.Info("heartbeat signals shutdown", {{"state", (*reply)->State().value}});
    shutdown_ = true;
  }
  return {};
}

void WorkLease::StopIfHeld(const base::Context& c) {
  if (Lost()) {
    log_.Info("lease lost; not stopping the work item");
    return;
  }
  auto stopped = StopItem(c, client_, work_, true, req_opts_, log_);
  if (!stopped && IsStatus(stopped.error(), 401)) {
    log_.Warn("the service refused to release the lease; the work item had ended",
              {{"error", stopped.error().message()}});
    lost_at_stop_ = true;
    lose_();
  }
}

}  // namespace kiv::worker
