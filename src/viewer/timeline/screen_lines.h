// The rows around the transcript: the status line at the top, the hint and meta lines at the
// bottom. All are rebuilt on every screen refresh from the values given.
#ifndef KIV_VIEWER_TIMELINE_SCREEN_LINES_H_
#define KIV_VIEWER_TIMELINE_SCREEN_LINES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/timeline/fold.h"

namespace kiv::viewer::timeline {

// The viewer's input modes.
enum class Mode : int { kCompose = 0, kApproval = 1, kDenyReason = 2, kClosed = 3 };

// Title, agent and state word on the left; the connection label (and the usage) on the right;
// the whole width on the status line's background. `title`, `agent` and `label` are shown as
// given (callers pass terminal-safe texts); a state the viewer has no word for is sanitised.
std::string StatusLine(std::string_view title, std::string_view agent, std::string_view label,
                       const std::optional<Usage>& usage, std::string_view frame,
                       std::string_view state, std::string_view stop_reason,
                       const std::vector<ToolCall>& pending, int width);

// The keys of the mode, or the flash text in red when there is one; "Ctrl-C detach" on the right.
std::string HintLine(Mode mode, bool verbose, bool running, std::string_view flash, int width);

// The session id, and the console link on the right when it has room (cut at its start).
std::string MetaLine(std::string_view session_id, std::string_view link, int width);

}  // namespace kiv::viewer::timeline

#endif  // KIV_VIEWER_TIMELINE_SCREEN_LINES_H_
