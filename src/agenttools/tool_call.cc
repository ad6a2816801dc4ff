// One started call of the session tool runner: the tool runs under its time limit, its outcome
// becomes a tool-result event, and the event is posted with retries.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <kiv/agenttools/session_run.h>
#include <kiv/base/duration.h>
#include <kiv/json/indent.h>
#include <kiv/sdk/api_error.h>
#include <kiv/sdk/messages/beta_tool.h>
#include <kiv/sdk/tracing.h>
#include <kiv/telemetry/internal_spans.h>

namespace kiv::agenttools {
namespace {

using std::chrono::seconds;

// The waits, before jitter, run 1, 2, 4, 8, 16, 30, 30 s: doubled after a try and cut at
// kMaxBackoff.
constexpr Duration kFirstBackoff = seconds(1);
constexpr Duration kMaxBackoff = seconds(30);
constexpr Duration kMaxTryTimeout = seconds(240);
constexpr Duration kAbandonGrace = seconds(5);
constexpr Duration kStopGrace = seconds(150);

using EventBlock = api::BetaManagedAgentsUserToolResultEventParamsContentUnion;

// A managed-agents block decoded from a Messages-API block carries all it needs.
bool RoundTripComplete(const EventBlock& b) {
  if (b.of_text) return true;
  // A source kind that the target type lacks leaves these members unset, and the block then goes
  // out as JSON text.
  if (b.of_image) {
    const auto& s = b.of_image->source;
    return s.of_base64 || s.of_url || s.of_file;
  }
  if (b.of_document) {
    const auto& s = b.of_document->source;
    return s.of_base64 || s.of_text || s.of_url || s.of_file;
  }
  if (b.of_search_result) {
    return !b.of_search_result->source.empty() && !b.of_search_result->title.empty();
  }
  return false;
}

// The two lists run in step: entry i of `sent_json` belongs to block i.
struct Converted {
  std::vector<EventBlock> blocks;
  // What the span records: the converted block, or the tool's own when passed on as text.
  std::vector<std::string> sent_json;
};

// Converts by way of JSON: each block is written out and parsed as the session API's type. One
// that has no JSON form is dropped, so the result can be shorter than the input, or empty.
Converted ToToolResultContent(const ContentBlocks& in) {
  Converted out;
  for (const auto& block : in) {
    std::string json_text;
    if (!block.AppendJSON(&json_text) || json_text.empty() || json_text == "null") continue;
    EventBlock b;
    if (b.UnmarshalJSON(json_text) && RoundTripComplete(b)) {
      if (b.of_text && b.of_text->text.empty()) b.of_text->text = "(no output)";
      if (b.of_search_result && !b.of_search_result->citations.enabled) {
        // States the value even though it is the empty one.
        b.of_search_result->citations.meta.SetOverride(R"({"enabled":false})");
      }
      // Written after the edits above, so the span shows the placeholder and the override too.
      std::string sent;
      (void)b.AppendJSON(&sent);
      out.sent_json.push_back(std::move(sent));
    } else {
      b = EventBlock{};
      b.of_text.emplace();
      b.of_text->text = json_text;
      out.sent_json.push_back(json_text);
    }
    out.blocks.push_back(std::move(b));
  }
  return out;
}

ContentBlocks OneText(std::string text) { return TextBlock(std::move(text)); }

base::Error CouldNotRun(std::string_view tool, const base::Error& why) {
  return base::Error::Wrap(fmt::format("tool '{}' did not run", tool), why);
}

}  // namespace

// `custom` decides which typed event is decoded here, and later which result WithResult fills and
// Send posts.
DispatchedToolCall NewDispatchedToolCall(const SessionEvent& e, std::string confirmation) {
  DispatchedToolCall call;
  call.tool_use_id = e.id;
  call.name = e.name;
  call.confirmation = std::move(confirmation);
  call.custom = e.IsCustom();
  const std::string raw(e.raw());
  if (call.custom) {
    call.custom_tool_use = sdk::Owned<api::BetaManagedAgentsAgentCustomToolUseEvent>(raw);
  } else {
    call.tool_use = sdk::Owned<api::BetaManagedAgentsAgentToolUseEvent>(raw);
  }
  return call;
}

// Puts the result event into the call; `sent`, when given, gets the content as sent.
static void WithResult(DispatchedToolCall& call, const ContentBlocks& content, bool is_error,
                       std::string* sent = nullptr) {
  Converted c = ToToolResultContent(content);
  if (sent != nullptr) {
    *sent = "[";
    for (size_t i = 0; i < c.sent_json.size(); ++i) *sent += (i ? "," : "") + c.sent_json[i];
    *sent += "]";
  }
  call.is_error = is_error;
  if (call.custom) {
    // Cleared first because Post fills a copied call a second time when the API refuses the first
    // result.
    call.custom_result = {};
    call.custom_result.custom_tool_use_id = call.tool_use_id;
    call.custom_result.is_error = is_error;
    if (!c.blocks.empty()) {
      auto& list = call.custom_result.content.emplace();
      for (EventBlock& b : c.blocks) {
        list.push_back(
            api::BetaManagedAgentsUserCustomToolResultEventParamsContentUnion::From(std::move(b)));
      }
    }
  } else {
    call.result = {};
    call.result.tool_use_id = call.tool_use_id;
    call.result.is_error = is_error;
    if (!c.blocks.empty()) call.result.content = std::move(c.blocks);
  }
}

// Gives a call whose tool is not started an error result, in the same form as one from Execute.
DispatchedToolCall SessionRun::NotRun(const SessionEvent& e, std::string confirmation,
                                      const base::Error& why) {
  DispatchedToolCall call = NewDispatchedToolCall(e, std::move(confirmation));
  WithResult(call, OneText(CouldNotRun(e.name, why).message()), true);
  return call;
}

// Runs the tool on `thread`, waits until it finishes or is given up, and puts the outcome into the
// returned call as a result event. Failures come back as error results, not as a status; sending
// is left to Post.
DispatchedToolCall SessionRun::Execute(const base::Context& ctx, const SessionEvent& e,
                                       std::shared_ptr<Tool> tool,
                                       const std::string& conversation_id, SteadyTime deadline,
                                       ToolThread thread) {
  DispatchedToolCall call = NewDispatchedToolCall(e, "");
  Log(LogLevel::kInfo, "executing tool", {{"tool", e.name}, {"tool_use_id", e.id}});
  json::View input = e.root().Get("input");
  // The parsed input is valid JSON already; a missing input goes out as null.
  std::string input_json;
  if (input.exists()) {
    json::AppendCompacted(input, input_json);
  } else {
    input_json = "null";
  }

  auto tool_ctx = ctx.WithDeadline(deadline);
  base::CancelOnExit release(tool_ctx.cancel);
  telemetry::Attributes span_attrs{
      telemetry::StringAttr("quorvelid.session.id", runner_->session_id_)};
  if (!e.thread_id.empty()) {
    span_attrs.push_back(telemetry::StringAttr("quorvelid.session.thread.id", e.thread_id));
  }
  if (!conversation_id.empty()) {
    span_attrs.push_back(telemetry::StringAttr("gen_ai.conversation.id", conversation_id));
  }
  const telemetry::ContextSpan traced = telemetry::StartToolUseSpan(
      tool_ctx.context,
      e.IsCustom() ? telemetry::ClientToolUsePrefix(*tool) : std::string_view("quorvelid.tool_use"),
      e.name, e.root().Get("toolset_name").String(), [&tool] { return tool->Description(); },
      runner_->telemetry_, e.id, span_attrs);

  // The tool runs on its own task; one that ignores cancellation is given up 5 s after its
  // deadline, or 150 s after the run began stopping, and its late result is dropped.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<base::Result<ContentBlocks>> result;
  };
  // Held by shared_ptr and captured by value: a tool that was given up can still write here after
  // Execute has returned.
  auto shared = std::make_shared<Shared>();
  auto run = [shared, tool, c = traced.context, input_json]() {
    // A tool that throws, or that memory runs out in, fails its call alone.
    base::Result<ContentBlocks> r = sdk::messages::ExecuteTool(*tool, c, input_json);
    std::lock_guard lock(shared->mu);
    shared->result = std::move(r);
    shared->done = true;
    shared->cv.notify_all();
  };
  thread.Run(std::move(run));
  // Built on Background, not on `ctx`: cancelling the run reaches the tool through its own
  // context, while the wait goes on so that the tool can still wind up and report.
  auto abandon =
      base::Context::Background().WithDeadline(base::AddSaturating(deadline, kAbandonGrace));
  base::CancelOnExit release_abandon(abandon.cancel);
  RunnerTimer stop_timer;
  // The earlier limit wins. After a stop at 10 s this timer would fire at 160 s: a deadline at 120
  // s ends the wait before that, at 125 s, while with a deadline at 600 s it ends at 160 s.
  auto stop_hook = stopping_.OnDone(
      [&stop_timer, cancel = abandon.cancel] { stop_timer.Start(Now() + kStopGrace, cancel); });
  // Taking the lock first closes the gap between the waiter's test and its sleep; a notification
  // sent in that gap would be lost.
  auto wake = abandon.context.OnDone([shared] {
    std::lock_guard lock(shared->mu);
    shared->cv.notify_all();
  });
  base::Result<ContentBlocks> outcome = ContentBlocks{};
  {
    std::unique_lock lock(shared->mu);
    shared->cv.wait(lock, [&] { return shared->done || abandon.context.Done(); });
    if (shared->done) {
      outcome = std::move(*shared->result);
    } else {
      // After a stop the tool's context may have no error of its own, hence the fixed text.
      outcome = std::unexpected(tool_ctx.context.Err().value_or(base::Error("context canceled")));
    }
  }
  // The hook goes before its timer: fired after Stop, it would start the timer again.
  stop_hook.reset();
  wake.reset();
  stop_timer.Stop();

  ContentBlocks content;
  bool is_error = false;
  std::optional<base::Error> failure;  // what the span records
  const auto err = tool_ctx.context.Err();
  // A parent with an earlier deadline also gives a deadline error, but then Deadline() is not
  // `deadline`: with 12:05 here and 12:03 in the parent, the call counts as stopped, not timed
  // out.
  const bool own_deadline =
      err && err->Is<base::DeadlineExceededError>() && tool_ctx.context.Deadline() == deadline;
  // Tested first, so if the call's own time is up by now, even a finished result is replaced by
  // the time-out text.
  if (own_deadline) {
    content = OneText(fmt::format("tool '{}' timed out", e.name));
    is_error = true;
    failure = err;
    lease_.tool_stopped();
  } else if (!outcome && err) {
    content = OneText(fmt::format(
        "tool '{}' was stopped, and may have already done some or all of its work", e.name));
    is_error = true;
    failure = err;
    lease_.tool_stopped();
  } else if (!outcome) {
    content = OneText(outcome.error().message());
    is_error = true;
    failure = outcome.error();
  } else {
    content = std::move(*outcome);
  }
  if (content.empty()) content = OneText("(no output)");
  std::string sent;
  WithResult(call, content, is_error, traced.span ? &sent : nullptr);
  telemetry::EndToolUseSpan(ctx, traced.span, input_json, sent, runner_->telemetry_,
                            failure ? &*failure : nullptr);
  return call;
}

// Posts the result until it is accepted, fails for good or may not be retried. `backoff` and
// `timeout` are advanced in place, so a second call goes on from the grown values.
base::Status SessionRun::Send(const base::Context& ctx, const DispatchedToolCall& call,
                              const sdk::RequestOptions& options, SteadyTime began_at,
                              Duration* backoff, Duration* timeout) {
  api::BetaManagedAgentsEventParamsUnion event;
  if (call.custom) {
    event.of_user_custom_tool_result = call.custom_result;
  } else {
    event.of_user_tool_result = call.result;
  }
  api::BetaSessionEventSendParams params;
  params.events.emplace().push_back(std::move(event));
  while (!ctx.Done()) {
    const Duration this_timeout = *timeout;
    const Duration this_backoff = *backoff;
    *backoff = std::min(*backoff * 2, kMaxBackoff);
    // Doubled up to the cap; a longer time-out of the caller's stays as it is.
    if (*timeout < kMaxTryTimeout) *timeout = std::min(*timeout * 2, kMaxTryTimeout);
    auto try_ctx = ctx.WithTimeout(this_timeout);
    base::CancelOnExit release(try_ctx.cancel);
    auto r = runner_->sessions_.events.Send(try_ctx.context, runner_->session_id_, params, options);
    if (r) return {};
    Log(LogLevel::kWarn, "tool result send failed",
        {{"tool_use_id", call.tool_use_id}, {"error", r.error().message()}});
    // The error of the last try is returned as it is, because Post reads its status code.
    if (sdk::IsPermanentFailure(r.error()) || !WaitToRetry(ctx, this_backoff, began_at)) {
      return std::unexpected(r.error());
    }
  }
  return std::unexpected(*ctx.Err());
}

// True means try again. While the run is not stopping, the whole wait is slept; after a stop,
// retries are limited to the lease's time-to-live counted from `began_at`.
bool SessionRun::WaitToRetry(const base::Context& ctx, Duration backoff, SteadyTime began_at) {
  const Duration wait = Jitter(backoff);
  const SteadyTime retry_at = Now() + wait;
  if (Sleep(stopping_, wait)) return true;
  const SteadyTime lease_end = base::AddSaturating(began_at, lease_.ttl());
  const SteadyTime now = Now();
  if (lease_end <= now) return false;
  // Sleeps the rest of the wait, cut at the lease's end. With `began_at` at 0 s, a time-to-live of
  // 60 s and a 30 s wait begun at 50 s, a stop at 52 s leaves min(60, 80) - 52 = 8 s.
  return Sleep(ctx, std::max(Duration::zero(), std::min(lease_end, retry_at) - now));
}

// Posts the result and, if the API refuses its content, a short error in its place. The returned
// call holds the accepted result, or the first one when neither got through; `posted` tells which
// case it was.
DispatchedToolCall SessionRun::Post(DispatchedToolCall call, const std::string& conversation_id) {
  sdk::RequestOptions options = runner_->req_opts_;
  if (!conversation_id.empty()) {
    options.push_back(sdk::WithOpenTelemetryConversationID(conversation_id));
  }
  auto post = lease_.until_lost.WithCancel();
  base::CancelOnExit release(post.cancel);
  const Duration drain = runner_->opts_.drain_timeout;
  RunnerTimer drain_timer;
  // The end of the run does not cut off posting at once: the drain time starts then, and the post
  // context is cancelled when it is over or the lease is lost.
  auto drain_hook = runner_->ctx_.OnDone([&drain_timer, drain, cancel = post.cancel] {
    drain_timer.Start(base::AddSaturating(Now(), drain), cancel);
  });
  // The refusal below is sent by the same poster: its back-off, time-out and the lease's
  // time-to-live go on from where the first result's left them.
  const SteadyTime began_at = Now();
  Duration backoff = kFirstBackoff;
  Duration timeout = runner_->opts_.send_timeout;
  auto finish = [&](bool posted) {
    drain_hook.reset();
    drain_timer.Stop();
    call.posted = posted;
    return call;
  };
  base::Status s = Send(post.context, call, options, began_at, &backoff, &timeout);
  if (s) return finish(true);
  const sdk::ApiError* api = s.error().As<sdk::ApiError>();
  // Status 400 (bad request) and 413 (content too large) concern the request itself, so a short
  // text takes the result's place and the tool use still gets an answer.
  if (api != nullptr && (api->status_code == 400 || api->status_code == 413)) {
    // Works on a copy, so that `call` keeps the tool's result if the refusal fails as well.
    DispatchedToolCall refused = call;
    WithResult(refused,
               OneText(fmt::format("The API refused the result of tool '{}': {}", call.name,
                                   s.error().message())),
               true);
    s = Send(post.context, refused, options, began_at, &backoff, &timeout);
    if (s) {
      call = std::move(refused);
      return finish(true);
    }
  }
  // With the lease still held, the drain timer is what ended the context.
  if (post.context.Done() && !lease_.until_lost.Done()) {
    Log(LogLevel::kWarn, "drain timeout exceeded",
        {{"drain_timeout", base::FormatDuration(drain)}});
  }
  Log(LogLevel::kError, "failed to send tool result", {{"tool_use_id", call.tool_use_id}});
  return finish(false);
}

}  // namespace kiv::agenttools
