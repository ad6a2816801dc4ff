// The link to a session in the web console.
#ifndef KIV_VIEWER_TIMELINE_CONSOLE_LINK_H_
#define KIV_VIEWER_TIMELINE_CONSOLE_LINK_H_

#include <string>
#include <string_view>

namespace kiv::viewer::timeline {

// `console_base` + "/workspaces/<workspace>/sessions/<session id>", each segment path-escaped.
// The workspace is the one the session reply named, else the one the run sends, else "default".
// Empty when there is no console (sessions hosted on Amazon Bedrock pass an empty base).
std::string ConsoleLink(std::string_view console_base, std::string_view reply_workspace,
                        std::string_view run_workspace, std::string_view session_id);

}  // namespace kiv::viewer::timeline

#endif  // KIV_VIEWER_TIMELINE_CONSOLE_LINK_H_
