// The client span of one call: attempts, URL attributes, streamed replies followed to their end,
// and faults kept away from the call.
#include "kiv/telemetry/api_call.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <kiv/base/unexpected_eof.h>
#include <kiv/http/string_body.h>
#include <kiv/telemetry/propagation.h>

#include "recording.h"

namespace kiv::telemetry {
namespace {

// The recording base collects finished spans in processor->spans and telemetry faults in reports,
// so a span that is missing there has not ended yet.
class APICallTest : public Recording {
 protected:
  // Tracing is switched on explicitly, and no start attributes are given, so what the tests read
  // was recorded later in the call.
  std::shared_ptr<APICall> Start(std::string name = "quorvelid.messages.create") {
    Options o;
    o.enabled = true;
    return StartAPICallSpan(
        base::Context::Background(), std::move(name), [] { return Attributes{}; }, o);
  }
  // The content type matters. An event stream is judged by the events in it, while another body
  // counts as complete once it has been read to its end.
  static http::Response Reply(std::string body, std::string type = "text/event-stream") {
    http::Response r;
    r.status = 200;
    r.headers.Set("Content-Type", type);
    r.body = std::make_unique<http::StringBody>(std::move(body));
    return r;
  }
  static void ReadToEnd(http::Response& r) {
    char buf[7];  // small reads: events arrive split
    while (true) {
      auto n = r.body->Read(buf, sizeof buf);
      // A read error stops the loop just as the end does, so this helper cannot tell the two
      // apart.
      if (!n || *n == 0) return;
    }
  }
};

const char kStream[] =
    "event: message_start\ndata: {}\n\n"
    "event: content_block_delta\ndata: {}\n\n"
    "event: message_stop\ndata: {}\n\n";
// Its events are whole and its bytes end cleanly; the absence of message_stop is the one sign that
// it was cut.
const char kCutStream[] =
    "event: message_start\ndata: {}\n\n"
    "event: content_block_delta\ndata: {}\n\n";

TEST_F(APICallTest, StreamEnds) {
  struct Case {
    const char* name;
    std::string body;
    // The event that proves the stream complete. Left empty, there is nothing to judge by, so a
    // full read gives kUnset and no incomplete call.
    std::string last_event;
    bool close_early;
    // Closing early is the reader's choice and no error, so the status stays unset, although the
    // stream still counts as incomplete.
    StatusCode status;
    std::string error_type;
    int incomplete_calls;
  };
  const Case cases[] = {
      {"complete", kStream, "message_stop", false, StatusCode::kOk, "<none>", 0},
      {"ended before last", kCutStream, "message_stop", false, StatusCode::kError, "api_error", 1},
      {"closed early", kStream, "message_stop", true, StatusCode::kUnset, "<none>", 1},
      {"no last event named", kStream, "", false, StatusCode::kUnset, "<none>", 0},
      {"error event", "event: error\ndata: {\"error\":{\"type\":\"overloaded_error\"}}\n\n",
       "message_stop", false, StatusCode::kError, "overloaded_error", 1},
      {"error event without type", "event: error\ndata: {}\n\n", "message_stop", false,
       StatusCode::kError, "client_error", 1},
  };
  for (const Case& c : cases) {
    // Spans pile up across the cases, and the checks below expect exactly one.
    processor->spans.clear();
    auto call = Start();
    ASSERT_TRUE(call);
    http::Response r = Reply(c.body);
    int incomplete = 0;
    StreamObserver o;
    o.last_event = c.last_event;
    o.on_incomplete = [&] { ++incomplete; };
    // From here on, reading or closing r.body drives the span, so the reader needs no telemetry
    // calls of its own.
    EndAPICallSpanWhenBodyEnds(call, r, std::move(o));
    EXPECT_TRUE(processor->spans.empty()) << c.name << ": ended before its body";
    if (c.close_early) {
      // Ten bytes end inside the first event's name, so the stream is dropped before even one
      // event is whole.
      char buf[10];
      (void)r.body->Read(buf, sizeof buf);
      r.body->Close();
    } else {
      ReadToEnd(r);
    }
    r.body->Close();  // a second end does nothing
    ASSERT_EQ(processor->spans.size(), 1u) << c.name;
    const SpanData& s = processor->spans[0];
    EXPECT_EQ(s.status, c.status) << c.name;
    EXPECT_EQ(StrAttr(s, "error.type"), c.error_type) << c.name;
    // Still at most one after the repeated Close above, so the callback can safely do work that
    // must not run twice.
    EXPECT_EQ(incomplete, c.incomplete_calls) << c.name;
  }
}

TEST_F(APICallTest, PlainBodies) {
  for (bool close_early : {false, true}) {
    processor->spans.clear();
    auto call = Start("quorvelid.files.download");
    // With the 7-byte buffer this takes fifteen reads, fourteen full ones and one of 2 bytes, and
    // the span must stay open through them.
    http::Response r = Reply(std::string(100, 'b'), "application/octet-stream");
    EndAPICallSpanWhenBodyEnds(call, r, {});
    if (close_early) {
      r.body->Close();
    } else {
      ReadToEnd(r);
    }
    ASSERT_EQ(processor->spans.size(), 1u);
    EXPECT_EQ(processor->spans[0].status, close_early ? StatusCode::kUnset : StatusCode::kOk);
  }
  // An empty body ends the span at once.
  processor->spans.clear();
  auto call = Start("quorvelid.files.download");
  http::Response r;
  r.status = 200;
  // With no body there is nothing to read or close later, so a span that waited for its end would
  // stay open.
  EndAPICallSpanWhenBodyEnds(call, r, {});
  ASSERT_EQ(processor->spans.size(), 1u);
  EXPECT_EQ(processor->spans[0].status, StatusCode::kOk);
}

TEST_F(APICallTest, FaultInAnEventHookIsReportedAndTheStreamGoesOn) {
  auto call = Start();
  http::Response r = Reply(kStream);
  std::vector<std::string> seen;
  StreamObserver o;
  o.last_event = "message_stop";
  o.on_event = [&](std::string_view type, std::string_view) {
    seen.emplace_back(type);
    // Throws on the first event alone, after storing its name, so the list shows whether the hook
    // is still called for the later ones.
    if (seen.size() == 1) throw std::runtime_error("boom");
  };
  EndAPICallSpanWhenBodyEnds(call, r, std::move(o));
  std::string read;
  char buf[5];
  while (true) {
    auto n = r.body->Read(buf, sizeof buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    read.append(buf, *n);
  }
  EXPECT_EQ(read, kStream);  // the reader's bytes are untouched
  EXPECT_EQ(seen,
            (std::vector<std::string>{"message_start", "content_block_delta", "message_stop"}));
  EXPECT_EQ(reports, std::vector<std::string>{"quorvelid: recording telemetry failed: boom"});
  // The faulty hook does not count against the call: message_stop was still seen, so the span ends
  // as a success.
  EXPECT_EQ(Only().status, StatusCode::kOk);
}

TEST_F(APICallTest, FaultInStartAttributesLeavesTheCallUntraced) {
  Options o;
  o.enabled = true;
  // The exception is caught inside the start function and becomes a report and a null call, so
  // callers must be ready to go on without a span.
  auto call = StartAPICallSpan(
      base::Context::Background(), "quorvelid.models.retrieve",
      []() -> Attributes { throw std::runtime_error("bad attributes"); }, o);
  EXPECT_FALSE(call);
  EXPECT_EQ(reports,
            std::vector<std::string>{"quorvelid: recording telemetry failed: bad attributes"});
}

// The attribute callback may be costly, so it must not run when no span will be made.
TEST_F(APICallTest, EmptyNameOrTracingOffNeverAsksForAttributes) {
  bool asked = false;
  auto fn = [&] {
    asked = true;
    return Attributes{};
  };
  Options on;
  on.enabled = true;
  EXPECT_FALSE(StartAPICallSpan(base::Context::Background(), "", fn, on));
  Options off;
  off.enabled = false;
  EXPECT_FALSE(StartAPICallSpan(base::Context::Background(), "quorvelid.x", fn, off));
  EXPECT_FALSE(asked);
}

TEST_F(APICallTest, AttemptsAndUrls) {
  auto call = Start("quorvelid.models.list");
  // The query keys that may be recorded. The "secret" parameter in the URL below is not listed and
  // stays out of url.query.
  std::vector<std::string> query{"limit"};
  RecordSentRequest(*call, "http://h:1/v1/models?limit=2&secret=x", query, {});
  // The later attempts go elsewhere, yet the URL attributes keep the values of the first.
  RecordSentRequest(*call, "http://other:2/elsewhere", query, {});
  RecordSentRequest(*call, "http://other:2/elsewhere", query, {});
  EndAPICallSpan(*call, nullptr);
  const SpanData& s = Only();
  EXPECT_EQ(StrAttr(s, "url.path"), "/v1/models");
  EXPECT_EQ(StrAttr(s, "url.query"), "limit=2");
  // Counts resends, not attempts: three sent requests give 2.
  EXPECT_EQ(std::get<int64_t>(*Attr(s, "http.request.resend_count")), 2);
  EXPECT_EQ(s.status, StatusCode::kOk);

  processor->spans.clear();
  auto once = Start("quorvelid.models.list");
  RecordSentRequest(*once, "http://h:1/v1/models", query, {});
  EndAPICallSpan(*once, nullptr);
  // A single attempt leaves the attribute out and does not record a zero.
  EXPECT_EQ(Attr(Only(), "http.request.resend_count"), nullptr);
}

TEST_F(APICallTest, ErrorClasses) {
  auto deadline =
      base::Error("context deadline exceeded", std::make_shared<base::DeadlineExceededError>());
  // Cancelling is the caller's decision, so it gives neither an error status nor a type. The case
  // below wraps it to show that the kind is found through the chain of causes.
  auto canceled = base::Error("context canceled", std::make_shared<base::CanceledError>());
  struct Case {
    base::Error error;
    StatusCode status;
    std::string type;
  };
  for (const Case& c : {Case{deadline, StatusCode::kError, "client_timeout_error"},
                        Case{base::Error::Wrap("sending", canceled), StatusCode::kUnset, "<none>"},
                        Case{base::Error::Wrap("reading", base::ErrUnexpectedEof()),
                             StatusCode::kError, "connection_error"},
                        // The kind decides, not the words.
                        Case{base::Error("cut short", std::make_shared<base::UnexpectedEofError>()),
                             StatusCode::kError, "connection_error"},
                        Case{base::Error("unexpected EOF"), StatusCode::kError, "client_error"},
                        Case{base::Error("other"), StatusCode::kError, "client_error"}}) {
    processor->spans.clear();
    auto call = Start("quorvelid.models.list");
    // The call gets a pointer because null means success, as in AttemptsAndUrls.
    EndAPICallSpan(*call, &c.error);
    EXPECT_EQ(Only().status, c.status) << c.error.message();
    EXPECT_EQ(StrAttr(Only(), "error.type"), c.type) << c.error.message();
  }
}

TEST_F(APICallTest, TraceHeadersNameTheSpanOnEveryAttempt) {
  SetPropagatorsInstalled(true);
  auto call = Start("quorvelid.models.list");
  http::Headers first, second;
  InjectTraceHeaders(*call, first);
  InjectTraceHeaders(*call, second);
  EXPECT_FALSE(first.Get("traceparent").empty());
  // Both attempts belong to one call and so to one span, and a retry must carry the same parent.
  EXPECT_EQ(first.Get("traceparent"), second.Get("traceparent"));
  // The eight bytes of the span id appear as sixteen hex digits inside the header.
  EXPECT_NE(first.Get("traceparent").find(Hex(call->span->context().span_id.data(), 8)),
            std::string_view::npos);
}

}  // namespace
}  // namespace kiv::telemetry
