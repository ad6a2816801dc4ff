// The web view of a live session: a small HTTP server on 127.0.0.1 that serves the viewer page
// behind a one-use boot code, the session's frames as server-sent events, the user's actions
// and fresh boot codes for a reloaded tab. Every request must name this server's loopback
// address in Host (and Origin, when sent); the feed, the actions and the reboot also need the
// bearer token that only the page received and a request from the page itself.
#ifndef KIV_VIEWER_WEB_SERVE_H_
#define KIV_VIEWER_WEB_SERVE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/browser.h>
#include <kiv/http/loopback_server.h>

#include "viewer/web/session.h"

namespace kiv::viewer::web {

struct ServeOptions {
  // The session in the web console (viewer::timeline::ConsoleLink); empty for none.
  std::string console_url;
  // Opens a file path in the browser and returns at once; empty when no browser is wanted, and
  // then the address is only logged.
  http::BrowserOpener opener;
  // Prints one line on the error stream.
  std::function<void(std::string_view line)> log;
  // Where the browser's redirect file goes (the command line gives its TMPDIR); /tmp when empty.
  std::string temp_dir;
  // How long a request may take to arrive and how many connections are served at once.
  http::LoopbackLimits limits;
  // The clock of the boot codes.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

// Serves `session` until `ctx` ends and returns no error then; returns the error when the page
// cannot be unpacked, the server cannot listen or a thread of its own cannot start. It logs
// "Session viewer: <address>" once it listens. On the way out it stops accepting, gives open
// requests up to 2 seconds (a feed ends as soon as the session's update queue has closed and the
// final frame is sent), and removes the redirect file if the browser never used it. The session's
// update queue is read by one task until it closes; the caller closes the session after Serve
// returns.
base::Status Serve(const base::Context& ctx, std::shared_ptr<Session> session,
                   ServeOptions options);

}  // namespace kiv::viewer::web

#endif  // KIV_VIEWER_WEB_SERVE_H_
