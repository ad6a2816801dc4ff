/*
 * Follows one API call with a client span, from its start through its attempts to its end.
 * StartAPICallSpan makes the shared APICall record, the request functions count attempts and
 * inject headers, and the span is then ended either at once or by TracedBody, which wraps the
 * reply body and passes its bytes through unchanged. For event streams the wrapper also scans
 * those bytes, so that an error event or a missing last event shapes the final status. Caller
 * hooks run under Guard, which reports a fault instead of letting it out.
 */
#include "kiv/telemetry/api_call.h"

#include <exception>

#include <kiv/base/unexpected_eof.h>
#include <kiv/json/document.h>
#include <kiv/telemetry/span_tables.h>

namespace kiv::telemetry {
namespace {

// Null until SetApiErrorTypeHook installs a function; until then ErrorType goes by its own cases
// alone.
std::string (*g_api_error_type)(const base::Error&) = nullptr;

void SetResendCount(APICall& call) {
  int n = call.requests.load();
  // The first request is no resend: one request sets nothing, three give a count of 2.
  if (n >= 2) call.span->SetAttribute(IntAttr("http.request.resend_count", n - 1));
}

void SetHeaderAttributes(APICall& call) {
  std::lock_guard lock(call.mu);
  if (!call.has_response) return;
  // Guarded by itself, so that a fault in the header attributes does not cost the status code.
  Guard([&] { call.span->SetAttributes(ResponseHeaderAttributes(call.response_headers)); });
  call.span->SetAttribute(IntAttr("http.response.status_code", call.status));
}

// Reads server-sent events out of the bytes as they pass, for the observer.
class EventScanner {
 public:
  template <class F>
  void Feed(std::string_view bytes, F&& dispatch) {
    for (char c : bytes) {
      if (c == '\n') {
        Line(line_, dispatch);
        line_.clear();
      } else if (c != '\r') {
        // Bytes of a line past 8 MiB are dropped to bound the buffer, and the line is then read in
        // its cut form.
        if (line_.size() < (8u << 20)) line_.push_back(c);
      }
    }
  }
  template <class F>
  void Finish(F&& dispatch) {
    if (!line_.empty()) Line(line_, dispatch);
    line_.clear();
    // The blank line dispatches an event whose own closing blank line never came.
    Line("", dispatch);
  }

 private:
  template <class F>
  void Line(std::string_view line, F& dispatch) {
    if (line.empty()) {
      // A blank line with neither data nor a type before it dispatches nothing, so repeated blank
      // lines are harmless.
      if (has_data_ || !type_.empty()) dispatch(type_.empty() ? "message" : type_, data_);
      type_.clear();
      data_.clear();
      has_data_ = false;
      return;
    }
    if (line.front() == ':') return;
    size_t colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    // Just one space belongs to the separator: "data:  x" with two spaces gives " x".
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "event") {
      type_ = std::string(value);
    } else if (field == "data") {
      // The flag decides, not whether the text is empty: an empty data line followed by "x" gives
      // a newline and then "x".
      if (has_data_) data_.push_back('\n');
      data_.append(value);
      has_data_ = true;
    }
  }
  std::string line_, type_, data_;
  bool has_data_ = false;
};

class TracedBody : public http::Body {
 public:
  TracedBody(std::unique_ptr<http::Body> inner, std::shared_ptr<APICall> call,
             StreamObserver observer, bool events)
      : inner_(std::move(inner)),
        call_(std::move(call)),
        observer_(std::move(observer)),
        events_(events) {}
  // A body dropped unread ends its span as a close would, so no span is lost at exit.
  ~TracedBody() override {
    EndBody(base::Error("context canceled", std::make_shared<base::CanceledError>()));
  }

  base::Result<size_t> Read(char* buf, size_t len) override {
    base::Result<size_t> n = inner_->Read(buf, len);
    if (!n) {
      EndBody(n.error());
      return n;
    }
    if (events_) {
      Guard([&] {
        scanner_.Feed(std::string_view(buf, *n),
                      [this](std::string_view t, std::string_view d) { OnEvent(t, d); });
      });
    }
    // Zero bytes mean the end of the body. The scanner is finished first, so that a last event
    // still in its buffers is seen before EndBody judges whether the stream was complete.
    if (*n == 0) {
      if (events_)
        Guard([&] {
          scanner_.Finish([this](std::string_view t, std::string_view d) { OnEvent(t, d); });
        });
      EndBody(std::nullopt);
    }
    return n;
  }

  void Close() override {
    // After a full read the span has already ended and this changes nothing; otherwise the
    // cancellation ends it with its status unset.
    EndBody(base::Error("context canceled", std::make_shared<base::CanceledError>()));
    inner_->Close();
  }

 private:
  void OnEvent(std::string_view type, std::string_view data) {
    if (ended_) return;
    if (observer_.on_event) Guard([&] { observer_.on_event(type, data); });
    // Kept outside the guarded hook, so that a fault in on_event does not make the stream look
    // incomplete.
    if (!observer_.last_event.empty() && type == observer_.last_event) saw_last_ = true;
    // Ends the span at once although the caller may read on; the test of ended_ above then skips
    // later events.
    if (type == "error") EndBody(EventError(std::string(data)));
  }

  void EndBody(std::optional<base::Error> error) {
    // Read, Close and the destructor can all arrive here; the exchange lets only the first
    // through, so the span is ended once and the first outcome stands.
    if (ended_.exchange(true)) return;
    try {
      bool incomplete = events_ && !observer_.last_event.empty() && !saw_last_;
      // Runs for an end by error or cancellation too, as long as the expected last event was not
      // seen.
      if (incomplete && observer_.on_incomplete) Guard(observer_.on_incomplete);
      if (!(error && IsCancellation(*error))) {
        if (error) {
          SetErrorStatus(*call_->span, *error, "");
        } else if (incomplete) {
          SetErrorStatus(*call_->span, base::Error("stream ended before its last event"),
                         "api_error");
        } else if (!events_ || !observer_.last_event.empty()) {
          // Reached by a plain body read to its end and by a stream whose last event was seen. An
          // event stream with no last event named keeps its status unset, since its completeness
          // cannot be told.
          call_->span->SetStatus(StatusCode::kOk);
        }
      }
      SetResendCount(*call_);
    } catch (const std::exception& e) {
      HandleRecovered(FaultText(e));
    } catch (...) {
      HandleRecovered("unknown fault");
    }
    // Outside the try block, so the span ends even when recording its outcome failed.
    call_->span->End();
  }

  std::unique_ptr<http::Body> inner_;
  std::shared_ptr<APICall> call_;
  StreamObserver observer_;
  bool events_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> saw_last_{false};
  EventScanner scanner_;
};

}  // namespace

void HandleRecovered(std::string_view what) {
  ReportError(base::Error("quorvelid: recording telemetry failed: " + std::string(what)));
}

// The view may point into the exception's own text, so it must be used before the exception is
// gone.
std::string_view FaultText(const std::exception& e) {
  const char* what = e.what();
  return what != nullptr ? std::string_view(what) : std::string_view("unknown fault");
}

void Guard(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    HandleRecovered(FaultText(e));
  } catch (...) {
    HandleRecovered("unknown fault");
  }
}

base::Error EventError(std::string data) {
  auto payload = std::make_shared<EventErrorPayload>();
  payload->data = std::move(data);
  return base::Error("stream error event", std::move(payload));
}

void SetApiErrorTypeHook(std::string (*hook)(const base::Error&)) { g_api_error_type = hook; }

bool IsCancellation(const base::Error& error) { return error.Is<base::CanceledError>(); }

std::string ErrorType(const base::Error& error) {
  if (g_api_error_type != nullptr) {
    std::string t = g_api_error_type(error);
    if (!t.empty()) return t;
  }
  if (const auto* e = error.As<EventErrorPayload>()) {
    // For data {"error":{"type":"overloaded_error"}} the answer is "overloaded_error". Without a
    // non-empty string there, the later cases decide.
    json::Document doc = json::Document::Parse(e->data);
    json::View t = doc.root().Get("error").Get("type");
    if (t.IsString() && !t.String().empty()) return t.String();
  }
  if (error.Is<base::DeadlineExceededError>()) return "client_timeout_error";
  if (const auto* t = error.As<http::TransportErrorPayload>()) {
    return t->timeout ? "client_timeout_error" : "connection_error";
  }
  if (error.Is<base::UnexpectedEofError>()) return "connection_error";
  return "client_error";
}

void SetErrorStatus(Span& span, const base::Error& error, std::string_view type) {
  if (IsCancellation(error)) return;
  span.SetStatus(StatusCode::kError);
  span.SetAttribute(StringAttr("error.type", type.empty() ? ErrorType(error) : std::string(type)));
}

void APICall::SetResponse(const http::Response* response) {
  std::lock_guard lock(mu);
  // A null response clears only the flag; status and headers keep their older values, so a reader
  // must test has_response first.
  has_response = response != nullptr;
  if (response != nullptr) {
    status = response->status;
    response_headers = response->headers;
  }
}

std::shared_ptr<APICall> StartAPICallSpan(const base::Context& context, std::string name,
                                          const std::function<Attributes()>& attributes,
                                          const Options& options) {
  // Created only after the span, so a fault in the caller's `attributes` leaves it null and the
  // caller gets no record.
  std::shared_ptr<APICall> call;
  Guard([&] {
    std::optional<Scope> scope = TracerScope(options);
    if (!scope || name.empty()) return;
    auto start = std::chrono::system_clock::now();
    Attributes attrs = attributes();
    // A provider named by the caller wins; the default is added only when the key is absent.
    if (FindAttribute(attrs, "gen_ai.provider.name") == nullptr) {
      attrs.push_back(StringAttr("gen_ai.provider.name", "quorvelid"));
    }
    std::shared_ptr<Span> span =
        StartSpan(*scope, name, SpanKind::kClient, context, std::move(attrs));
    const bool run_baggage = !CutFromRunParent(context);
    if (!span->IsRecording()) {
      // A span that does not record is kept only if it has something to hand on: headers to inject
      // when propagation is on, else a valid context.
      bool keep = Propagates(options) ? !InjectHeaders(*span, run_baggage).empty()
                                      : span->context().IsValid();
      if (!keep) return;
    }
    call = std::make_shared<APICall>();
    call->run_baggage = run_baggage;
    call->name = std::move(name);
    call->span = std::move(span);
    call->options = options;
    call->start = start;
  });
  return call;
}

void RecordSentRequest(APICall& call, std::string_view url, std::span<const std::string> query,
                       std::span<const std::string> content_query) {
  Guard([&] {
    // fetch_add returns the count before this attempt, so the URL attributes come from the first
    // request alone, while later ones still raise the count for the resend attribute.
    if (call.requests.fetch_add(1) + 1 == 1 && call.span->IsRecording()) {
      call.span->SetAttributes(URLAttributes(url, query, content_query, call.Content()));
    }
  });
}

void InjectTraceHeaders(APICall& call, http::Headers& headers) {
  Guard([&] {
    // Recording is not required here: a span kept merely to pass its context on injects headers
    // too.
    if (!Propagates(call.options)) return;
    for (auto& [name, value] : InjectHeaders(*call.span, call.run_baggage)) {
      headers.Set(name, value);
    }
  });
}

void EndAPICallSpan(APICall& call, const base::Error* error) {
  if (!call.span->IsRecording()) return;
  Guard([&] {
    SetHeaderAttributes(call);
    SetResendCount(call);
    if (error != nullptr) {
      SetErrorStatus(*call.span, *error, "");
    } else {
      call.span->SetStatus(StatusCode::kOk);
    }
  });
  // Outside the guard, so that a fault while recording does not leave the span open.
  call.span->End();
}

void EndAPICallSpanWhenBodyEnds(const std::shared_ptr<APICall>& call, http::Response& response,
                                StreamObserver observer) {
  if (!call->span->IsRecording()) return;
  if (!response.body) {
    EndAPICallSpan(*call, nullptr);
    return;
  }
  bool wrapped = false;
  Guard([&] {
    std::string_view type = response.headers.Get("Content-Type");
    // Parameters are cut off before the search, so "text/event-stream; charset=utf-8" counts as an
    // event stream.
    bool events =
        type.substr(0, type.find(';')).find("text/event-stream") != std::string_view::npos;
    response.body =
        std::make_unique<TracedBody>(std::move(response.body), call, std::move(observer), events);
    // Set right after the hand-over: from here the wrapper ends the span, and a fault in the two
    // calls below must not end it early.
    wrapped = true;
    // Reads what SetResponse stored in the call, not `response`, so SetResponse has to come first
    // for the status and headers to be recorded.
    SetHeaderAttributes(*call);
    SetResendCount(*call);
  });
  if (!wrapped) EndAPICallSpan(*call, nullptr);
}

void SetSpanResponseAttributes(APICall& call, std::string_view body) {
  // The table check spares parsing the body for a span name that has no reply attributes.
  if (!call.span->IsRecording() || !HasResponseTable(call.name)) return;
  json::Document doc = json::Document::Parse(std::string(body));
  call.span->SetAttributes(ResponseBodyAttributes(call.name, doc.root()));
}

}  // namespace kiv::telemetry
