// The event record of the timeline: one session event, read through its typed view and holding
// the parsed text it reads from, so that copies are cheap and never change under their holder.
#ifndef KIV_VIEWER_TIMELINE_EVENT_H_
#define KIV_VIEWER_TIMELINE_EVENT_H_

#include <string>

#include <kiv/api/session_events.h>
#include <kiv/base/time.h>
#include <kiv/sdk/owned.h>

namespace kiv::viewer::timeline {

using Event = sdk::Owned<api::BetaManagedAgentsSessionEventUnion>;

inline std::string EventID(const Event& e) { return e->ID().value; }
inline std::string EventType(const Event& e) { return e->Type().value; }
// The zero time when the service has not processed the event yet (or the value is not a time).
inline base::Time ProcessedAt(const Event& e) {
  auto m = e->ProcessedAt();
  return m.Valid() ? m.value : base::Time();
}
inline bool IsProcessed(const Event& e) { return !ProcessedAt(e).IsZero(); }

}  // namespace kiv::viewer::timeline

#endif  // KIV_VIEWER_TIMELINE_EVENT_H_
