// What the terminal shows of one tool call: the class of a built-in tool (which picks its glyph
// and the layout of its input), its display name, one-line previews, and the body lines of an
// expanded call. The input is read from the raw JSON of the tool use in document order and never
// decoded into fixed records, since every tool has its own input shape.
#ifndef KIV_VIEWER_TIMELINE_TOOL_DISPLAY_H_
#define KIV_VIEWER_TIMELINE_TOOL_DISPLAY_H_

#include <string>
#include <string_view>
#include <vector>

#include "viewer/timeline/event.h"
#include "viewer/timeline/fold.h"

namespace kiv::viewer::timeline {

// "bash", "read", "write", "edit", "glob", "grep", "web_fetch", "web_search", or empty for other
// tools and for uses that are not built in.
std::string ToolKind(const Event& use);

// The tool's name without its "agent_", "mcp_" or "computer_" prefix, after "<server>/" for an
// MCP tool of a named server.
std::string ToolDisplayName(const Event& use);

// A name-like text on one line: hidden characters shown as escapes, unsafe ones removed, white
// space runs made single blanks, the ends trimmed.
std::string Name(std::string_view text);

// One-line previews of the input, at most 100 characters and "…": the first member of
// description, command, script, file_path, path, query, url, pattern that is a string...
std::string ToolPreview(const Event& use);
// ...and of command, script, code, file_path, path, url, query, pattern, description.
std::string ToolPayloadPreview(const Event& use);

// The expanded body: the decision, the input laid out by class, the further input members while
// the call awaits approval, and the result unless the input already shows the change.
std::vector<Line> ToolBody(const ToolCall& call);

// At most 12 lines and 2000 characters, with a notice of what was left out.
std::vector<Line> TruncateDense(const std::vector<Line>& lines);

}  // namespace kiv::viewer::timeline

#endif  // KIV_VIEWER_TIMELINE_TOOL_DISPLAY_H_
