// The small interface through which the viewer reads and writes one session, so that the same
// connection code serves a session of the service itself and one hosted on Amazon Bedrock. Both
// implementations bind one session id; the Bedrock one turns every record into the first-party
// type of the same meaning through its raw JSON, so the rest of the viewer knows only those.
#ifndef KIV_VIEWER_CONN_SESSION_SERVICE_H_
#define KIV_VIEWER_CONN_SESSION_SERVICE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kiv/api/session_events.h>
#include <kiv/api/session_params.h>
#include <kiv/api/sessions.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/owned.h>

#include "viewer/conn/bounded_queue.h"

namespace kiv::sdk {
struct BetaSessionService;
struct BetaBedrockSessionService;
}  // namespace kiv::sdk

namespace kiv::viewer {

// Each value owns the parsed text it reads from, so it may outlive the reply and cross tasks.
using Event = sdk::Owned<api::BetaManagedAgentsSessionEventUnion>;
using Frame = sdk::Owned<api::BetaManagedAgentsStreamSessionEventsUnion>;
using SessionRecord = sdk::Owned<api::BetaManagedAgentsSession>;
using ThreadRecord = sdk::Owned<api::BetaManagedAgentsSessionThread>;

// An item iterator over every page of a list.
template <class T>
class Pager {
 public:
  virtual ~Pager() = default;
  // The item the last successful Next reached.
  virtual T Current() const = 0;
  // What stopped the walk; none after a normal end.
  virtual std::optional<base::Error> Err() const = 0;
  // False at the end of the list or on an error.
  virtual bool Next() = 0;
};

template <class T>
using PagerPtr = std::unique_ptr<Pager<T>>;

// Writes every frame of one open stream into the queue, in order, waiting while the queue is
// full; ends with the stream's failure, the context's error when the context it was opened
// with ends first, or no error when the stream simply ended. Closes the stream on every way out.
using StreamPump = std::function<base::Status(BoundedQueue<Frame>& frames)>;

// The session read along with what its reply said beside the body.
struct SessionRead {
  SessionRecord session;
  // The reply's "quorvelid-workspace-id" header; empty when it had none.
  std::string workspace_id;
};

class SessionService {
 public:
  virtual ~SessionService() = default;
  // The session's events, all pages; newest first when asked, else oldest first.
  virtual PagerPtr<Event> Events(const base::Context& ctx, bool newest_first) = 0;
  // Posts the events; gives them as the service stored them.
  virtual base::Result<std::vector<Event>> Send(const base::Context& ctx,
                                                const api::BetaSessionEventSendParams& params) = 0;
  virtual base::Result<SessionRead> Session(const base::Context& ctx) = 0;
  // Opens the session's live stream (message deltas included). The pump runs on `ctx`.
  virtual base::Result<StreamPump> Stream(const base::Context& ctx) = 0;
  // One child thread's events in the service's default order.
  virtual PagerPtr<Event> ThreadEvents(const base::Context& ctx, const std::string& thread_id) = 0;
  virtual base::Result<StreamPump> ThreadStream(const base::Context& ctx,
                                                const std::string& thread_id) = 0;
  virtual PagerPtr<ThreadRecord> Threads(const base::Context& ctx) = 0;
};

// Neither checks the id: an empty one fails at the first call with the SDK's own error.
std::unique_ptr<SessionService> FirstParty(sdk::BetaSessionService sessions,
                                           std::string session_id);
std::unique_ptr<SessionService> Bedrock(sdk::BetaBedrockSessionService sessions,
                                        std::string session_id);

// The beta tag the first-party streams add beside the service's own.
inline constexpr std::string_view kStreamBetaTag = "managed-agents-vnext";

}  // namespace kiv::viewer

#endif  // KIV_VIEWER_CONN_SESSION_SERVICE_H_
