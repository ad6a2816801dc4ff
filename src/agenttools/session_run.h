// The engine behind a SessionToolRunner: the reader task that connects, catches up and follows
// the session, the dispatch pass over the session view, the call tasks, and result posting.
#ifndef KIV_AGENTTOOLS_SESSION_RUN_H_
#define KIV_AGENTTOOLS_SESSION_RUN_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <kiv/agenttools/session_runner.h>
#include <kiv/agenttools/session_view.h>
#include <kiv/agenttools/tool_thread.h>
#include <kiv/base/context.h>
#include <kiv/sdk/exit_stack.h>

namespace kiv::agenttools {

SteadyTime Now();

// A one-shot action at a time point, on the process's deadline timer.
class RunnerTimer {
 public:
  RunnerTimer() = default;
  RunnerTimer(const RunnerTimer&) = delete;
  RunnerTimer& operator=(const RunnerTimer&) = delete;
  ~RunnerTimer() { Stop(); }
  // False when the process has no deadline timer (its thread could not start): then the action
  // never runs.
  bool Start(SteadyTime at, std::function<void()> action);
  void Stop();

 private:
  std::shared_ptr<void> handle_;
  std::function<void()> cancel_;
};

// First in, first out, between the run's tasks and Next.
class ResultQueue {
 public:
  void Push(DispatchedToolCall call);
  // Waits for a call; none when `ctx` ended, or the run closed with nothing left.
  std::optional<DispatchedToolCall> Next(const base::Context& ctx);
  void Close(std::optional<base::Error> cause);
  bool closed() const;
  std::optional<base::Error> cause() const;
  // Waits until Close was called.
  void WaitClosed() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<DispatchedToolCall> calls_;
  bool closed_ = false;
  std::optional<base::Error> cause_;
};

// The lease's hooks as the run uses them; defaults stand in when the context carries none.
struct RunLease {
  std::function<Duration()> ttl;
  base::Context until_lost;
  std::function<void()> tool_stopped;
};

// The record of a call from its event and confirmation; no result yet.
DispatchedToolCall NewDispatchedToolCall(const SessionEvent& e, std::string confirmation);

class SessionRun {
 public:
  explicit SessionRun(SessionToolRunner* runner);
  ~SessionRun();
  // Starts the reader task; when it cannot start, the run ends at once with that error.
  void Start();
  void Stop() { stop_(); }
  ResultQueue& results() { return results_; }

  // For the call tasks and the poster (tool_call.cc). A non-empty `conversation_id` goes on the
  // tool-use span and on the spans of the result's posting. `ctx` ends by the tool's time limit,
  // `deadline`, at the latest; the tool runs on `thread`.
  DispatchedToolCall Execute(const base::Context& ctx, const SessionEvent& event,
                             std::shared_ptr<Tool> tool, const std::string& conversation_id,
                             SteadyTime deadline, ToolThread thread);
  // The record of a call whose tool did not run because of `why`, with its error result.
  static DispatchedToolCall NotRun(const SessionEvent& event, std::string confirmation,
                                   const base::Error& why);
  DispatchedToolCall Post(DispatchedToolCall call, const std::string& conversation_id);

 private:
  struct RunningCall {
    std::string id;
    std::function<void()> cancel;
  };
  // A call whose task could not start, to be answered with an error; its place among the
  // running calls stays taken until then.
  struct UnstartedCall {
    SessionEvent event;
    std::string confirmation;
    base::Error why;
  };
  // A call whose task could not start and that is tried again: why, and when it is answered
  // with that error instead (its time limit after the first try).
  struct FailedStart {
    base::Error why;
    SteadyTime give_up_at;
  };

  void ReadUntilStop();
  std::optional<base::Error> ReadConnection();
  std::optional<base::Error> ReadFailed(std::string_view step, const base::Error& err);
  std::optional<base::Error> ReadStream(
      const base::Context& conn,
      sdk::sse::Stream<sdk::Owned<api::BetaManagedAgentsStreamSessionEventsUnion>>& s);
  void UseView(SessionView view, const std::string& status, std::function<void()> cancel,
               const base::Context& conn);
  bool ApplyStreamed(const SessionEvent& e);
  void ReportIdle();  // under mu_
  void ActOnView();   // under mu_
  // Reports a call as not executed; starts the calls that can start now (both under mu_).
  void Report(const SessionEvent& e, const std::string& confirmation);
  void StartCalls();
  void TryStart(const SessionEvent& e, std::shared_ptr<Tool> tool, std::string confirmation);
  // What a call's task needs besides the call, set up with the task so that the system refusing
  // any of it (the deadline timer's thread, the tool's thread, the task's) stops the call alike.
  struct CallStart {
    base::Context::WithCancelResult limit;  // the task's context, under the tool's time limit
    SteadyTime deadline;                    // that time limit
    std::optional<ToolThread> tool_thread;
  };
  // Starts the task of call `e` under `ctx`, or gives the refusal (under mu_).
  base::Status StartTask(const SessionEvent& e, std::shared_ptr<Tool> tool,
                         const std::string& confirmation, const base::Context& ctx);
  void RunCall(base::Context ctx, SessionEvent e, std::shared_ptr<Tool> tool,
               std::string confirmation, CallStart start);
  struct StartedCall {
    base::Context context;
    std::string conversation_id;
  };
  // The context of a call whose task began, from `limited`, when the call is still to run.
  std::optional<StartedCall> MarkStarted(const base::Context& ctx, const SessionEvent& e,
                                         const base::Context& limited);
  std::string ConversationID(const SessionEvent& e) const;  // under mu_
  // Gives back the place of a call whose task ended (under mu_); a settled call leaves the
  // view.
  void EndCall(const SessionEvent& e, bool settled);
  // Answers the calls that could not start with their errors; takes mu_, so never under it.
  void AnswerUnstartedCalls();
  // The calls whose start failed and that the session still waits for, in their order; the
  // other failed starts are forgotten (under mu_).
  std::vector<const TrackedCall*> WaitedForFailedStarts();
  // Those of them whose time to give up is at or before `due` become unstarted calls (under mu_).
  void GiveUpFailedStarts(SteadyTime due);
  // The failed start `failed` becomes an unstarted call, which holds a place among the running
  // calls and its thread until it is answered (under mu_).
  void GiveUp(std::map<std::string, FailedStart>::iterator failed, const SessionEvent& e,
              const std::string& confirmation);
  // Sets the timer that tries failed starts again, unless it is set (under mu_).
  void ArmRetry();
  // The timer's action: gives up the calls past their time limit and tries the others again.
  void RetryFailedStarts();
  // Lets no retry run or be set from now on; takes mu_, so never under it.
  void StopRetrying();
  // What ends a run whose session ended while it still waited for a call that could not start.
  std::optional<base::Error> UnansweredFailedStart();  // under mu_
  void CountFrom(std::optional<SteadyTime> t);         // under mu_
  void Log(LogLevel level, std::string_view msg, std::vector<SkillLogAttr> attrs) const;
  bool Sleep(const base::Context& ctx, Duration d) const;
  Duration Jitter(Duration d) const;
  bool WaitToRetry(const base::Context& ctx, Duration backoff, SteadyTime began_at);
  base::Status Send(const base::Context& ctx, const DispatchedToolCall& call,
                    const sdk::RequestOptions& options, SteadyTime began_at, Duration* backoff,
                    Duration* timeout);
  // Waits until every call task has returned, and joins them.
  void WaitForCalls();
  void JoinFinishedCalls();  // under mu_
  // Ends the run because memory ran out in one of its tasks; allocates nothing.
  void RunOutOfMemory();

  friend class SessionToolRunner;
  SessionToolRunner* runner_;
  ResultQueue results_;
  base::Context stopping_;
  std::function<void()> stop_;
  RunLease lease_;
  Duration reconnect_delay_;
  Duration read_timeout_;

  std::mutex mu_;
  SessionView view_;
  base::Context connected_;
  bool have_connection_ = false;
  std::set<std::string> handled_, held_;
  std::map<std::string, RunningCall> running_;  // by thread id
  // Whether the session's latest status is idle: it waits, and no further event may come.
  bool session_idle_ = false;
  // Calls whose task could not start: tried again on the next event and on the retry timer,
  // unless the session is idle, when they are answered with the error.
  std::map<std::string, FailedStart> start_failed_;  // by call id
  // Started under mu_, and only while retry_armed_ is unset, so never while its action waits
  // for mu_; stopped once, outside mu_, by StopRetrying.
  RunnerTimer retry_timer_;
  bool retry_armed_ = false;   // the timer is set and its action has not begun
  bool retries_over_ = false;  // the run is ending
  std::vector<UnstartedCall> unstarted_;
  int running_count_ = 0;
  std::map<std::string, std::shared_ptr<sdk::exitstack::Stack>> exit_stacks_;
  std::vector<std::thread> closing_;
  // The idle countdown.
  SteadyTime active_at_;
  std::optional<SteadyTime> countdown_end_;
  RunnerTimer countdown_timer_;
  // Ends the current connection, so that the reader catches up anew; the countdown's action,
  // and the way to wake the reader from the stream it waits on.
  std::function<void()> drop_connection_;

  std::condition_variable calls_done_;  // with mu_; signalled as each call task ends
  struct CallTask {
    std::thread thread;
    bool finished = false;  // only its return is left
  };
  std::map<uint64_t, CallTask> call_tasks_;  // by a key of the run's own
  uint64_t next_call_key_ = 0;
  // What ends the run when memory runs out in a task, made while there is memory and given up
  // as the run's cause once the handlers (which only mark it, as a copy could need memory) have
  // set ran_out_of_memory_.
  base::Error out_of_memory_;
  bool ran_out_of_memory_ = false;  // with mu_
  // A timeout the run needs (the stream's watchdog, the idle countdown) could not be set: no
  // thread could start to end it. The run ends with that error (with mu_).
  bool timer_refused_ = false;
  // Ends the run so (under mu_).
  void TimerRefused();
  std::thread reader_;
};

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_SESSION_RUN_H_
