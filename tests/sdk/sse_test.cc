/*
 * Runs the event decoder, and the typed stream built on it, over scripted replies whose body hands
 * out given pieces of text and then ends or fails. The decoder tests look at raw events, the
 * stream tests at which events become values and which ones end the stream. In both, Next moves
 * forward, Current holds what it reached, and Err tells a clean end from a failure once Next has
 * returned false.
 */
#include "kiv/sdk/sse.h"

#include <gtest/gtest.h>

#include <kiv/sdk/api_error.h>
#include <kiv/sdk/raw_json.h>

#include "fake_transport.h"

namespace kiv::sdk {
namespace {

using testing::PieceBody;

// The fail error is what the body reports after its last piece. Without a request the reply has no
// URL, which changes the text of a streamed error.
std::shared_ptr<Reply> ReplyOf(std::vector<std::string> pieces, bool with_request = true,
                               std::optional<base::Error> fail = {}) {
  auto reply = std::make_shared<Reply>();
  reply->response.status = 200;
  reply->response.headers.Set("request-id", "req_s");
  reply->response.body = std::make_unique<PieceBody>(std::move(pieces), std::move(fail));
  if (with_request) {
    reply->request = http::Request();
    reply->request->url = "https://h/v1/sessions/s/events/stream";
  }
  return reply;
}

// Also checks for a clean end, so it does not suit a body that is meant to fail.
std::vector<sse::Event> Events(std::vector<std::string> pieces) {
  auto decoder = sse::NewDecoder(ReplyOf(std::move(pieces)));
  std::vector<sse::Event> out;
  while (decoder->Next()) out.push_back(decoder->Current());
  EXPECT_FALSE(decoder->Err());
  return out;
}

// Blank lines with no field before them produce no event, while a lone event name does produce
// one, with empty data.
TEST(EventDecoder, Fields) {
  struct Case {
    const char* name;
    std::string text;
    // Each data line adds its value and a newline, the last line too: lines a and b give "a\nb\n",
    // and a bare data field gives "\n".
    std::vector<std::pair<std::string, std::string>> want;  // type, data
  } cases[] = {
      {"named event", "event: message_start\ndata: {}\n\n", {{"message_start", "{}\n"}}},
      {"space after colon is optional",
       "data:x\n\ndata: x\n\ndata:  x\n\n",
       {{"", "x\n"}, {"", "x\n"}, {"", " x\n"}}},
      {"data lines join", "data: a\ndata: b\n\n", {{"", "a\nb\n"}}},
      {"comment does not end an event", "event: e\n: keep-alive\ndata: 1\n\n", {{"e", "1\n"}}},
      {"later event name wins, other fields ignored",
       "event: a\nid: 7\nretry: 9\nevent: b\ndata: 1\n\n",
       {{"b", "1\n"}}},
      {"blank lines that end nothing", "\n\nevent: e\n\n", {{"e", ""}}},
      {"carriage returns", "event: e\r\ndata: 1\r\n\r\n", {{"e", "1\n"}}},
      {"unterminated last event is dropped",
       "event: e\ndata: 1\n\nevent: f\ndata: 2\n",
       {{"e", "1\n"}}},
      {"field without colon", "data\n\n", {{"", "\n"}}},
  };
  for (const Case& c : cases) {
    auto events = Events({c.text});
    // Must stop the test on a mismatch, because the loop below indexes want by the number of
    // events received.
    ASSERT_EQ(events.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].type, c.want[i].first) << c.name;
      EXPECT_EQ(events[i].data, c.want[i].second) << c.name;
    }
  }
}

TEST(EventDecoder, LinesSplitAcrossReads) {
  // The cuts fall inside both field names, inside the value, and between the line's end and the
  // blank line that closes the event.
  auto events = Events({"ev", "ent: a\nda", "ta: {\"x\"", ":1}\n", "\n"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "{\"x\":1}\n");
}

TEST(EventDecoder, LineLimit) {
  std::string ok(kMaxStreamLine - 1, 'a');
  // The five characters of "data:" replace five of the filler, so the line is kMaxStreamLine - 1
  // characters long before its newline.
  auto decoder = sse::NewDecoder(ReplyOf({"data:" + ok.substr(5) + "\n\n"}));
  ASSERT_TRUE(decoder->Next());
  // kMaxStreamLine - 1, less five for the field name, plus one for the newline the decoder adds.
  EXPECT_EQ(decoder->Current().data.size(), kMaxStreamLine - 5);

  // One character longer than the line accepted above. The decoder must report an error here,
  // since a quiet end would look like a finished stream.
  std::string too_long(kMaxStreamLine, 'a');
  auto failing = sse::NewDecoder(ReplyOf({too_long + "\n\n"}));
  EXPECT_FALSE(failing->Next());
  ASSERT_TRUE(failing->Err());
}

TEST(EventDecoder, NoBodyNoDecoder) {
  EXPECT_EQ(sse::NewDecoder(nullptr), nullptr);
  // ReplyOf is no use here because it sets a body. Callers have to check for a null decoder before
  // calling Next.
  auto reply = std::make_shared<Reply>();
  EXPECT_EQ(sse::NewDecoder(reply), nullptr);
}

// The empty second argument to NewStream stands for a request that succeeded;
// StartsFailedWithPipelineError passes a failed one.
sse::Stream<RawJSON> StreamOf(std::vector<std::string> pieces, bool with_request = true) {
  return sse::NewStream<RawJSON>(ReplyOf(std::move(pieces), with_request), {});
}

// The event with a bare "data:" line decodes to "\n", not to an empty string, and still counts as
// having no data. A ping is skipped although it has both a name and data.
TEST(Stream, SkipsPingUnnamedAndEmptyEvents) {
  // Every stream, a session's included, takes only named events with data.
  auto stream = StreamOf({
      "event: ping\ndata: {\"type\":\"ping\"}\n\n",
      "data: {\"type\":\"agent.message\",\"id\":\"sevt_untyped\"}\n\n",
      "event: a\n\n",
      "event: b\ndata:\n\n",
      "event: message_start\ndata: {\"n\":1}\n\n",
      "event: agent.message\ndata: {\"n\":2}\n\n",
  });
  std::vector<std::string> got;
  while (stream.Next()) got.push_back(stream.Current().raw);
  EXPECT_FALSE(stream.Err());
  EXPECT_EQ(got, (std::vector<std::string>{"{\"n\":1}\n", "{\"n\":2}\n"}));
  EXPECT_FALSE(stream.Next());  // the end is final
}

// The value before the error is still delivered, and the message_stop after it never is.
TEST(Stream, ErrorEventEndsWithApiError) {
  auto stream = StreamOf({
      "event: message_start\ndata: {\"n\":1}\n\n",
      "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
      "\"message\":\"Overloaded\"}}\n\n",
      "event: message_stop\ndata: {}\n\n",
  });
  ASSERT_TRUE(stream.Next());
  EXPECT_FALSE(stream.Next());
  ASSERT_TRUE(stream.Err());
  const ApiError* api = stream.Err()->As<ApiError>();
  ASSERT_NE(api, nullptr);
  // The HTTP status had already arrived as a success when the error came, so the type in the
  // event's data is what tells callers the kind of failure.
  EXPECT_EQ(api->status_code, 200);
  EXPECT_EQ(stream.Err()->message(),
            "quorvelid: Overloaded (request_id: req_s, path: /v1/sessions/s/events/stream, type: "
            "overloaded_error)");
  // The stream's reply is the error's reply, as for an error status.
  ASSERT_TRUE(api->response);
  EXPECT_EQ(api->response->status, 200);
  EXPECT_EQ(api->response->headers.Get("request-id"), "req_s");
}

// With no request and data that is not JSON, the message is a fixed prefix and the data, without
// the newline the decoder added.
TEST(Stream, ErrorEventWithoutRequestIsPlainText) {
  auto stream = StreamOf({"event: error\ndata: boom\n\n"}, /*with_request=*/false);
  EXPECT_FALSE(stream.Next());
  ASSERT_TRUE(stream.Err());
  EXPECT_EQ(stream.Err()->message(), "received error while streaming: boom");
}

// A failed decode ends the stream with an error and must not overwrite Current with a half-read
// value.
TEST(Stream, UndecodableDataKeepsPreviousValue) {
  auto stream = StreamOf({"event: a\ndata: {\"n\":1}\n\n", "event: a\ndata: {nope\n\n"});
  ASSERT_TRUE(stream.Next());
  EXPECT_FALSE(stream.Next());
  EXPECT_TRUE(stream.Err());
  EXPECT_EQ(stream.Current().raw, "{\"n\":1}\n");
}

TEST(Stream, StartsFailedWithPipelineError) {
  // A stream can be built from an error and no reply, so callers learn of a failed request through
  // the same Next and Err calls.
  auto stream = sse::NewStream<RawJSON>(
      nullptr, std::unexpected(base::Error("missing required session_id parameter")));
  EXPECT_FALSE(stream.Next());
  ASSERT_TRUE(stream.Err());
  EXPECT_EQ(stream.Err()->message(), "missing required session_id parameter");
}

TEST(Stream, ReadFailureEndsStream) {
  // The second event breaks off inside a field name. It is dropped, and the body's own error comes
  // through unchanged.
  auto reply =
      ReplyOf({"event: a\ndata: {}\n\n", "event: a\nda"}, true, base::Error("connection reset"));
  auto stream = sse::NewStream<RawJSON>(reply, {});
  ASSERT_TRUE(stream.Next());
  EXPECT_FALSE(stream.Next());
  ASSERT_TRUE(stream.Err());
  EXPECT_EQ(stream.Err()->message(), "connection reset");
}

TEST(Stream, AllVisitsUntilDeclinedAndLeavesTheFailureToErr) {
  const std::vector<std::string> pieces = {"event: a\ndata: 1\n\n", "event: a\ndata: 2\n\n",
                                           "event: a\ndata: 3\n\n", "event: a\nda"};
  struct Case {
    const char* name;
    // The visitor stores a value before it decides, so the declined one is in the list too: with
    // keep 1 it returns true at size 1 and false at size 2, leaving two values.
    size_t keep;  // how many values the visitor takes before it declines
    std::vector<std::string> want;
    bool failed;
  };
  for (const Case& c : {
           Case{"to the end", 99, {"1\n", "2\n", "3\n"}, true},
           Case{"declines the second", 1, {"1\n", "2\n"}, false},
       }) {
    SCOPED_TRACE(c.name);
    auto stream =
        sse::NewStream<RawJSON>(ReplyOf(pieces, true, base::Error("connection reset")), {});
    std::vector<std::string> got;
    stream.All([&](const RawJSON& value) {
      got.push_back(value.raw);
      return got.size() <= c.keep;
    });
    EXPECT_EQ(got, c.want);
    // After declining, nothing more is read, so the failure behind the third event is never met
    // and Err stays empty.
    EXPECT_EQ(stream.Err().has_value(), c.failed);

    // The first reply's body has been consumed, so the decoder gets a new one made from the same
    // pieces.
    auto decoder = sse::NewDecoder(ReplyOf(pieces, true, base::Error("connection reset")));
    std::vector<std::string> events;
    decoder->All([&](const sse::Event& e) {
      events.push_back(e.data);
      return events.size() <= c.keep;
    });
    EXPECT_EQ(events, c.want);
    EXPECT_EQ(decoder->Err().has_value(), c.failed);
  }
}

}  // namespace
}  // namespace kiv::sdk
