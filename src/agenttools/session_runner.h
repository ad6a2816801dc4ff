// The session tool runner: answers the tool calls of one managed-agent session from this
// machine. It follows the session's history and live event stream, works out which calls the
// session waits for, runs each with the local tool of the same name, posts the result as a
// tool-result event and hands every call it dealt with to its caller, one at a time.
#ifndef KIV_AGENTTOOLS_SESSION_RUNNER_H_
#define KIV_AGENTTOOLS_SESSION_RUNNER_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/agenttools/tool.h>
#include <kiv/agenttools/tool_context.h>
#include <kiv/api/session_events.h>
#include <kiv/api/session_params.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/owned.h>
#include <kiv/sdk/request_option.h>
#include <kiv/sdk/services/sessions.h>
#include <kiv/telemetry/settings.h>

namespace kiv::agenttools {

using Duration = std::chrono::nanoseconds;

// The texts of the two normal ends of a run; compare with IsSessionTerminated and
// IsSessionIdleAfterTurn.
inline constexpr std::string_view kSessionTerminatedText = "session terminated";
inline constexpr std::string_view kSessionIdleAfterTurnText = "session idle after its turn ended";
struct SessionTerminatedError : base::ErrorPayload {};
struct SessionIdleAfterTurnError : base::ErrorPayload {};
base::Error ErrSessionTerminated();
base::Error ErrSessionIdleAfterTurn();
bool IsSessionTerminated(const base::Error& e);
bool IsSessionIdleAfterTurn(const base::Error& e);

// Waits the runner makes between tries; tests swap them for ones that do not sleep.
struct RunnerWaits {
  // Waits `d` or until `ctx` ends; true when `d` passed in full.
  std::function<bool(const base::Context& ctx, Duration d)> sleep;
  // A duration in [d/2, d) (d itself below 2 ns).
  std::function<Duration(Duration d)> jitter;
};
RunnerWaits DefaultRunnerWaits();

// Every member has an initializer, so that a caller may name only some of them
// ({.tools = ..., .tool_timeout = ...}) without a warning for the rest.
// A duration at its maximum (Duration::max()) means no limit.
struct SessionToolRunnerOptions {
  ToolList tools{};
  // Absent: 60 s. Zero or negative: the runner never stops for idleness.
  std::optional<Duration> max_idle{};
  // 0: one call at a time; negative: no limit (still one per session thread).
  int64_t max_concurrent_calls = 0;
  // Null: key=value lines on the error stream.
  SkillLogger logger{};
  sdk::RequestOptions request_options{};
  Duration tool_timeout{};   // zero or negative: 325 s
  Duration send_timeout{};   // zero or negative: 15 s
  Duration drain_timeout{};  // zero or negative: 30 s
  // Called, without waiting, when the session went idle with no call running; the worker
  // flushes its memory writes on it. Null when nobody listens.
  std::function<void()> on_idle{};
  // Null members take the real clock.
  RunnerWaits waits{};
};

// One call the runner dealt with.
struct DispatchedToolCall {
  bool custom = false;       // from "agent.custom_tool_use" (otherwise "agent.tool_use")
  std::string confirmation;  // "allow", "deny" or empty
  sdk::Owned<api::BetaManagedAgentsAgentToolUseEvent> tool_use;               // when !custom
  sdk::Owned<api::BetaManagedAgentsAgentCustomToolUseEvent> custom_tool_use;  // when custom
  // Empty for a call reported as not executed (denied, or no tool of its name).
  api::BetaManagedAgentsUserToolResultEventParams result;
  api::BetaManagedAgentsUserCustomToolResultEventParams custom_result;
  std::string tool_use_id;
  std::string name;
  bool is_error = false;
  bool posted = false;  // the service accepted the result event
};

class SessionRun;

// One task uses a runner at a time: Next, Current, Err, Close and All must not overlap. To stop
// a runner that waits in Next from another thread, cancel the context it was made with; Next
// then returns false. The runner copies what it needs of the event service and its options, and
// shares its tools (it may run several of them at once, up to `max_concurrent_calls`): they
// stay the caller's, to close (CloseAll) once the runner is closed. The caller closes the runner
// (the destructor does too); Close waits for the run's tasks, results still being posted
// included, for at most `drain_timeout`. A call whose task or tool thread cannot start (the
// system refuses a thread, or the one that ends deadlines) is tried again on the next event and
// about each second; once the session waits, the run ends or `tool_timeout` has passed since its
// first try, it is posted with an error result. A run whose session ends while it still waits
// for such a call ends with the error "session tool runner: tool call <id> was never answered:
// could not start a thread"; one whose own reader cannot start, whose stream watchdog or idle
// countdown cannot be set for want of that thread, or in whose tasks memory runs out, ends with
// that error.
class SessionToolRunner {
 public:
  // Never fails and sends nothing; an empty session id shows through Next and Err. The work
  // lease, when `ctx` carries one, bounds result posting.
  SessionToolRunner(const base::Context& ctx, const sdk::BetaSessionEventService& events,
                    std::string session_id, SessionToolRunnerOptions options);
  ~SessionToolRunner();
  SessionToolRunner(const SessionToolRunner&) = delete;
  SessionToolRunner& operator=(const SessionToolRunner&) = delete;

  // Waits for the next dealt-with call; false when none is to come.
  bool Next();
  const DispatchedToolCall& Current() const { return current_; }
  // Why the runner ended; none while it runs or when it was only closed.
  std::optional<base::Error> Err() const;
  // Stops the runner and waits until its run has ended. A second Close returns at once.
  void Close();
  // Calls `visit(call, nullptr)` after each Next until it returns false; when the run ended
  // with an error, once more with an empty call and that error.
  void All(const std::function<bool(const DispatchedToolCall&, const base::Error*)>& visit);

 private:
  friend class SessionRun;
  sdk::BetaSessionService sessions_;
  std::string session_id_;
  SessionToolRunnerOptions opts_;
  SkillLogger log_;  // adds "component" and "session_id"
  std::map<std::string, std::shared_ptr<Tool>> tools_;
  sdk::RequestOptions req_opts_;
  // What a request of the runner would carry, for its tool-use spans.
  telemetry::Options telemetry_;
  base::Context parent_;
  base::Context ctx_;
  std::function<void()> cancel_;
  std::optional<base::Error> construct_err_;
  std::unique_ptr<SessionRun> run_;
  DispatchedToolCall current_;
  bool closed_ = false;
};

// A runner for `session_id` through `events`' session, which starts on the first Next: the
// runner of the session events service, as NewToolRunner of the Messages service is its tool
// loop's.
std::unique_ptr<SessionToolRunner> NewToolRunner(const base::Context& ctx,
                                                 const sdk::BetaSessionEventService& events,
                                                 std::string session_id,
                                                 SessionToolRunnerOptions options);

// The entry point of the environment worker: serves `session_id` through `client`'s session
// events with `tools`, the item's credentials in `request_options`, until the session ends or
// stays idle after its turn. `on_call` (may be null) sees every dealt-with call. Those two ends
// give success; any other end gives its error.
base::Status RunSessionTools(
    const base::Context& ctx, const sdk::BetaSessionEventService& events,
    std::string_view session_id, SessionToolRunnerOptions options,
    const std::function<void(const DispatchedToolCall&)>& on_call = nullptr);

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_SESSION_RUNNER_H_
