// The named JSON frames of the web viewer's event feed. Every text is written with HTML-safe
// escaping, and event JSON is embedded compactly as the service sent it.
#ifndef KIV_VIEWER_WEB_FRAMES_H_
#define KIV_VIEWER_WEB_FRAMES_H_

#include <optional>
#include <string>
#include <vector>

#include <kiv/base/error.h>

#include "viewer/timeline/event.h"
#include "viewer/timeline/viewer_model.h"
#include "viewer/web/session.h"

namespace kiv::viewer::web {

struct Frame {
  std::string name;  // the event name on the feed
  std::string data;  // one line of JSON
};

// {"agent":{"name":...},"id":...,"status":...,"title":...}
std::string SessionInfo(const timeline::SessionRecord& session);

// The events of one thread: {"thread_id":null|id,"events":[...]}. The primary thread's id is
// empty and written as null.
std::string WireThreadLog(const std::string& thread_id, const std::vector<timeline::Event>& events);

// The threads as the page reads them: id, parent_thread_id, status, archived_at, created_at and
// agent, with null for a missing parent or archive time.
std::string ThreadInfos(const std::vector<ThreadRecord>& threads);

// {"lanes":[logs...],"session":info,"threads":[infos...]}.
Frame SnapshotFrame(const timeline::SessionRecord& session,
                    const std::vector<ThreadRecord>& threads, const std::vector<ThreadLog>& logs);
// {"threads":[infos...]}.
Frame ThreadsFrame(const std::vector<ThreadRecord>& threads);
Frame ResetFrame(const std::string& thread_id, const std::vector<timeline::Event>& events);
Frame UpsertFrame(const std::string& thread_id, const timeline::Event& event);
Frame SessionFrame(const timeline::SessionRecord& session);
// {"connected":bool[,"error":text][,"final":true]}; the error text is made safe to show.
Frame ConnFrame(bool connected, const std::optional<base::Error>& err, bool final = false);
Frame FinalConnFrame(const std::string& closing_text);

}  // namespace kiv::viewer::web

#endif  // KIV_VIEWER_WEB_FRAMES_H_
