// What the web viewer needs of a live session followed with its child threads. The send
// operations and the reads are called from request tasks, concurrently with the one task that
// reads the update queue.
#ifndef KIV_VIEWER_WEB_SESSION_H_
#define KIV_VIEWER_WEB_SESSION_H_

#include <optional>
#include <string>
#include <vector>

#include <kiv/api/sessions.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/owned.h>

#include "viewer/timeline/event.h"
#include "viewer/timeline/viewer_model.h"

namespace kiv::viewer::web {

using ThreadRecord = sdk::Owned<api::BetaManagedAgentsSessionThread>;

// One update of one thread's connection, or news of the thread list.
struct ThreadUpdate {
  std::string thread_id;  // empty for the session's own log
  timeline::SessionUpdate update;
  std::vector<ThreadRecord> threads;  // with UpdateKind::kThreads: the new list
};

struct ThreadLog {
  std::string thread_id;  // empty for the session's own log
  std::vector<timeline::Event> events;
};

class Session {
 public:
  virtual ~Session() = default;
  virtual base::Status Confirm(const base::Context& ctx, const std::string& tool_use_id, bool allow,
                               const std::string& deny_message) = 0;
  // The thread's events in order; the session's own for the empty id, none for an unknown one.
  virtual std::vector<timeline::Event> Events(const std::string& thread_id) = 0;
  virtual base::Status Interrupt(const base::Context& ctx) = 0;
  virtual base::Status SendMessage(const base::Context& ctx, const std::string& text) = 0;
  virtual timeline::SessionRecord CurrentSession() = 0;
  // The thread list and the logs: the session's own first, then each child thread's.
  virtual std::vector<ThreadRecord> Snapshot(std::vector<ThreadLog>* logs) = 0;
  // The next update; none once the queue has closed (the session has stopped).
  virtual std::optional<ThreadUpdate> WaitUpdate() = 0;
};

}  // namespace kiv::viewer::web

#endif  // KIV_VIEWER_WEB_SESSION_H_
