/*
 * Puts two SDK session clients behind one interface, so callers handle a single set of record
 * types. Replies pass through Recode, which reads a record's raw JSON again as the wanted type;
 * lists do this item by item and streams frame by frame. Streams work in two steps: opening
 * reports its error at once, then the returned pump does the blocking reads on whichever thread
 * runs it. The two service classes differ mainly in their parameter types, in how a send is
 * encoded and in the beta tag on streams.
 */
#include "viewer/conn/session_service.h"

#include <string_view>
#include <type_traits>

#include <kiv/sdk/bedrock.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/invoke.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/request_config.h>
#include <kiv/sdk/services/sessions.h>
#include <kiv/sdk/sse.h>

namespace kiv::viewer {
namespace {

// Any reply value as the first-party type of the same meaning: its text as received, read again
// by that type's own rules. A record that does not fit gives whatever the reading filled.
template <class To, class From>
To Recode(const From& value) {
  // Same type on both sides: a plain copy, with no second parse.
  if constexpr (std::is_same_v<To, From>) {
    return value;
  } else {
    // The text is copied into a new string that the result is built from, so it does not lean on
    // the source value's buffer.
    return To(std::string(value.RawJSON()));
  }
}

// Every page of a list, each item recoded to T.
template <class T, class AutoPager>
class RecodedPages : public Pager<T> {
 public:
  explicit RecodedPages(AutoPager pager) : pager_(std::move(pager)) {}
  // Recodes on each call, so callers should take the item once per Next and keep it.
  T Current() const override { return Recode<T>(pager_.Current()); }
  std::optional<base::Error> Err() const override { return pager_.Err(); }
  // False stands for both the end and a failure; Err must be read after the loop to tell a
  // complete list from a cut one, as Conn::CatchUp does before it stores a newest-first listing.
  bool Next() override { return pager_.Next(); }

 private:
  AutoPager pager_;
};

// T is named by the caller, while the SDK's pager type is deduced and hidden behind Pager<T>.
template <class T, class AutoPager>
PagerPtr<T> RecodePages(AutoPager pager) {
  return std::make_unique<RecodedPages<T, AutoPager>>(std::move(pager));
}

// The pump of an opened SDK stream, or the stream's error when it failed to open.
template <class Stream>
base::Result<StreamPump> Subscribe(const base::Context& ctx, Stream stream) {
  if (stream.Err()) {
    // Copied out before Close, so the error returned does not depend on the closed stream.
    base::Error err = *stream.Err();
    stream.Close();
    return base::Fail(std::move(err));
  }
  // std::function needs a copyable callable, so the stream sits behind a shared pointer. Copies of
  // the pump share that one stream, and the first run closes it: a pump is for one run.
  auto shared = std::make_shared<Stream>(std::move(stream));
  return StreamPump([ctx, shared](BoundedQueue<Frame>& frames) -> base::Status {
    // Covers each return below, including the early ones when the push fails.
    struct CloseOnExit {
      Stream& stream;
      ~CloseOnExit() { stream.Close(); }
    } close_on_exit{*shared};
    while (shared->Next()) {
      // A failed push has two causes. The context is asked first, so a cancelled attach reports
      // the cancellation and not a closed queue. Closing the queue after the last frame is left to
      // the caller; Conn::Attach does it once the pump returns.
      if (!frames.Push(Recode<Frame>(shared->Current()), ctx)) {
        if (auto err = ctx.Err()) return base::Fail(*err);
        return base::Fail("event stream: the frame queue was closed");
      }
    }
    // Next also returns false on failure. A clean end gives no error here, and Conn::Attach then
    // reports "event stream ended" and reconnects.
    if (shared->Err()) return base::Fail(*shared->Err());
    return {};
  });
}

// A send result's "data" as session events; the elements' own type is narrowed to that.
template <class SendResult>
std::vector<Event> SentEvents(const SendResult& result) {
  // Keeps the reply's order and passes on items without an id; Conn::IngestEchoes drops those.
  std::vector<Event> events;
  for (const auto& item : result->Data().value) events.push_back(Recode<Event>(item));
  return events;
}

std::string WorkspaceOf(const std::shared_ptr<sdk::Reply>& reply) {
  // A reply that was never filled in reads the same as one without the header: an empty id.
  if (!reply) return "";
  return std::string(reply->response.headers.Get("quorvelid-workspace-id"));
}

// Conn::HandleFrame starts previews for this type alone, so adding a type here would not by itself
// show more previews.
std::vector<std::string> DeltaTypes() { return {"agent.message"}; }

class FirstPartyService : public SessionService {
 public:
  FirstPartyService(sdk::BetaSessionService sessions, std::string session_id)
      : sessions_(std::move(sessions)), session_id_(std::move(session_id)) {}

  PagerPtr<Event> Events(const base::Context& ctx, bool newest_first) override {
    api::BetaSessionEventListParams params;
    // The order is always spelled out because Conn::CatchUp depends on it: newest first lets it
    // stop near the events it already holds.
    params.order = std::string(newest_first ? "desc" : "asc");
    return RecodePages<Event>(sessions_.events.ListAutoPaging(ctx, session_id_, params));
  }

  base::Result<std::vector<Event>> Send(const base::Context& ctx,
                                        const api::BetaSessionEventSendParams& params) override {
    KIV_ASSIGN_OR_RETURN(auto result, sessions_.events.Send(ctx, session_id_, params));
    return SentEvents(result);
  }

  base::Result<SessionRead> Session(const base::Context& ctx) override {
    // The option takes this variable's address and the call fills it in, so it has to outlive the
    // call.
    std::shared_ptr<sdk::Reply> reply;
    KIV_ASSIGN_OR_RETURN(
        auto session, sessions_.Get(ctx, session_id_, {}, {sdk::option::WithResponseInto(&reply)}));
    return SessionRead{Recode<SessionRecord>(session), WorkspaceOf(reply)};
  }

  base::Result<StreamPump> Stream(const base::Context& ctx) override {
    api::BetaSessionEventStreamParams params;
    params.event_deltas = DeltaTypes();
    // Set on the stream calls only; the lists and sends in this class go without it.
    params.quorvelid_beta = std::vector<std::string>{std::string(kStreamBetaTag)};
    return Subscribe(ctx, sessions_.events.StreamEvents(ctx, session_id_, params));
  }

  PagerPtr<Event> ThreadEvents(const base::Context& ctx, const std::string& thread_id) override {
    // No order is passed, so the caller gets the service's default and should not assume newest
    // first.
    return RecodePages<Event>(sessions_.threads.events.ListAutoPaging(ctx, session_id_, thread_id));
  }

  base::Result<StreamPump> ThreadStream(const base::Context& ctx,
                                        const std::string& thread_id) override {
    // Thread streams have their own parameter type, so a change to the deltas or the tag in Stream
    // has to be repeated here.
    api::BetaSessionThreadEventStreamParams params;
    params.event_deltas = DeltaTypes();
    params.quorvelid_beta = std::vector<std::string>{std::string(kStreamBetaTag)};
    return Subscribe(ctx,
                     sessions_.threads.events.StreamEvents(ctx, session_id_, thread_id, params));
  }

  PagerPtr<ThreadRecord> Threads(const base::Context& ctx) override {
    return RecodePages<ThreadRecord>(sessions_.threads.ListAutoPaging(ctx, session_id_));
  }

 private:
  sdk::BetaSessionService sessions_;
  std::string session_id_;
};

// The Bedrock calls take their own records; a send keeps the first-party body as it encodes,
// since both forms of an event write the same bytes.
class BedrockService : public SessionService {
 public:
  BedrockService(sdk::BetaBedrockSessionService sessions, std::string session_id)
      : sessions_(std::move(sessions)), session_id_(std::move(session_id)) {}

  PagerPtr<Event> Events(const base::Context& ctx, bool newest_first) override {
    api::BetaBedrockSessionEventListParams params;
    params.order = std::string(newest_first ? "desc" : "asc");
    return RecodePages<Event>(sessions_.events.ListAutoPaging(ctx, session_id_, params));
  }

  base::Result<std::vector<Event>> Send(const base::Context& ctx,
                                        const api::BetaSessionEventSendParams& params) override {
    // Encoded before the request is made, so an event that cannot be encoded returns its error and
    // nothing is posted.
    std::string body;
    KIV_RETURN_IF_ERROR(params.AppendJSON(&body));
    // The typed parameters stay empty; the body option carries the encoded events instead. The
    // string is moved in and must not be used afterwards.
    KIV_ASSIGN_OR_RETURN(
        auto result,
        sessions_.events.Send(ctx, session_id_, {},
                              {sdk::option::WithRequestBody("application/json", std::move(body))}));
    return SentEvents(result);
  }

  base::Result<SessionRead> Session(const base::Context& ctx) override {
    std::shared_ptr<sdk::Reply> reply;
    KIV_ASSIGN_OR_RETURN(
        auto session, sessions_.Get(ctx, session_id_, {}, {sdk::option::WithResponseInto(&reply)}));
    return SessionRead{Recode<SessionRecord>(session), WorkspaceOf(reply)};
  }

  base::Result<StreamPump> Stream(const base::Context& ctx) override {
    api::BetaBedrockSessionEventStreamParams params;
    // Asks for the same deltas as the first-party stream, but sets no beta tag.
    params.event_deltas = DeltaTypes();
    return Subscribe(ctx, sessions_.events.StreamEvents(ctx, session_id_, params));
  }

  PagerPtr<Event> ThreadEvents(const base::Context& ctx, const std::string& thread_id) override {
    return RecodePages<Event>(sessions_.threads.events.ListAutoPaging(ctx, session_id_, thread_id));
  }

  base::Result<StreamPump> ThreadStream(const base::Context& ctx,
                                        const std::string& thread_id) override {
    api::BetaBedrockSessionThreadEventStreamParams params;
    params.event_deltas = DeltaTypes();
    return Subscribe(ctx,
                     sessions_.threads.events.StreamEvents(ctx, session_id_, thread_id, params));
  }

  PagerPtr<ThreadRecord> Threads(const base::Context& ctx) override {
    // Thread records are recoded as well, so callers see the same ThreadRecord from either
    // service.
    return RecodePages<ThreadRecord>(sessions_.threads.ListAutoPaging(ctx, session_id_));
  }

 private:
  sdk::BetaBedrockSessionService sessions_;
  std::string session_id_;
};

}  // namespace

// Only binds the client to the id; no request goes out until a method is called.
std::unique_ptr<SessionService> FirstParty(sdk::BetaSessionService sessions,
                                           std::string session_id) {
  return std::make_unique<FirstPartyService>(std::move(sessions), std::move(session_id));
}

std::unique_ptr<SessionService> Bedrock(sdk::BetaBedrockSessionService sessions,
                                        std::string session_id) {
  return std::make_unique<BedrockService>(std::move(sessions), std::move(session_id));
}

}  // namespace kiv::viewer
