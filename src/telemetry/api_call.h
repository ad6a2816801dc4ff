// The client span of one API call: starting it, recording each attempt, injecting trace
// headers, and ending it at once or when a streamed reply body ends. No operation here fails
// its caller: faults are caught and reported through ReportError.
#ifndef KIV_TELEMETRY_API_CALL_H_
#define KIV_TELEMETRY_API_CALL_H_

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/headers.h>
#include <kiv/http/transport.h>
#include <kiv/telemetry/provider.h>
#include <kiv/telemetry/settings.h>

namespace kiv::telemetry {

// Runs `fn`; a fault it raises is reported as "quorvelid: recording telemetry failed: ..." and
// goes no further.
void Guard(const std::function<void()>& fn);
void HandleRecovered(std::string_view what);
// The text of a fault caught from a caller's code: its what(), which may be a null pointer.
std::string_view FaultText(const std::exception& e);

// A stream event of type "error": its raw data.
struct EventErrorPayload : base::ErrorPayload {
  std::string data;
};
base::Error EventError(std::string data);

// The class of a failure for `error.type`. API errors are told by the hook the SDK installs,
// which answers "" for errors that are not its own.
void SetApiErrorTypeHook(std::string (*hook)(const base::Error&));
std::string ErrorType(const base::Error& error);
bool IsCancellation(const base::Error& error);

// Marks a span failed; a cancellation marks nothing. An empty `type` is ErrorType's answer.
void SetErrorStatus(Span& span, const base::Error& error, std::string_view type);

struct APICall {
  std::string name;
  std::shared_ptr<Span> span;
  Options options;
  std::chrono::system_clock::time_point start;
  std::atomic<int> requests{0};
  // False when the call's context was cut off from the run's parent and its baggage.
  bool run_baggage = true;

  // The reply of the latest attempt, as far as the span needs it.
  std::mutex mu;
  bool has_response = false;
  int status = 0;
  http::Headers response_headers;

  bool Content() const { return span->IsRecording() && ContentEnabled(options); }
  void SetResponse(const http::Response* response);
};

// Hooks that follow a streamed reply; every member optional. They run under Guard.
struct StreamObserver {
  std::function<void(std::string_view type, std::string_view data)> on_event;
  std::string last_event;
  std::function<void()> on_incomplete;
};

// None when tracing is off, the name is empty, or the span neither records nor has anything to
// pass on. `attributes` is called only when tracing is on and the name is not empty.
std::shared_ptr<APICall> StartAPICallSpan(const base::Context& context, std::string name,
                                          const std::function<Attributes()>& attributes,
                                          const Options& options);

void RecordSentRequest(APICall& call, std::string_view url, std::span<const std::string> query,
                       std::span<const std::string> content_query);
void InjectTraceHeaders(APICall& call, http::Headers& headers);
void EndAPICallSpan(APICall& call, const base::Error* error);
// Records what the reply headers tell and wraps `response`'s body so the span ends with it.
void EndAPICallSpanWhenBodyEnds(const std::shared_ptr<APICall>& call, http::Response& response,
                                StreamObserver observer);
// The reply-body attributes of the call's span name from a buffered reply.
void SetSpanResponseAttributes(APICall& call, std::string_view body);

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_API_CALL_H_
