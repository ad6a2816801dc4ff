// The plain text of a session event, as the transcript prints it.
#ifndef KIV_VIEWER_TIMELINE_EVENT_TEXT_H_
#define KIV_VIEWER_TIMELINE_EVENT_TEXT_H_

#include <string>

#include <kiv/json/document.h>

#include "viewer/timeline/event.h"

namespace kiv::viewer::timeline {

// RawEventText made terminal-safe.
std::string EventText(const Event& event);

// The unfiltered text: the text blocks of messages and results, the error message, the outcome
// description or explanation, a confirmation's decision, nothing for markers, and for every
// other type the event's JSON without id, type, processed_at and session_thread_id, compacted.
std::string RawEventText(const Event& event);

// "Allowed", "Denied" or "Denied — <message>" by the confirmation's result; empty otherwise.
std::string ConfirmationText(const Event& confirmation);

// The text of a content value: a string, the non-empty texts of a list joined by newlines, an
// object's "text" string or else the text of its "content".
std::string BlocksText(json::View value);

}  // namespace kiv::viewer::timeline

#endif  // KIV_VIEWER_TIMELINE_EVENT_TEXT_H_
