/*
 * Joins the parts of the link as text, treating an empty argument as not given.
 */
#include "viewer/timeline/console_link.h"

#include <kiv/http/url.h>

namespace kiv::viewer::timeline {

std::string ConsoleLink(std::string_view console_base, std::string_view reply_workspace,
                        std::string_view run_workspace, std::string_view session_id) {
  if (console_base.empty()) return "";
  std::string_view workspace = !reply_workspace.empty() ? reply_workspace
                               : !run_workspace.empty() ? run_workspace
                                                        : std::string_view("default");
  // Trailing slashes are dropped, so a base with one, several or none gives the same link.
  std::string base(console_base);
  while (base.ends_with('/')) base.pop_back();
  return base + "/workspaces/" + http::PathEscape(workspace) + "/sessions/" +
         http::PathEscape(session_id);
}

}  // namespace kiv::viewer::timeline
