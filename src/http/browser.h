// Opening an address in the user's browser, for the login and the web viewer.
#ifndef KIV_HTTP_BROWSER_H_
#define KIV_HTTP_BROWSER_H_

#include <functional>
#include <string>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>

namespace kiv::http {

// Starts the system's opener on `target` (an address or a file path) and returns at once.
using BrowserOpener = std::function<base::Status(const std::string& target)>;

// The system's opener: xdg-open, found on the PATH of `env` and started with `env`, with
// standard input from /dev/null, reaped in the background.
BrowserOpener Browser(base::Environment env);

}  // namespace kiv::http

#endif  // KIV_HTTP_BROWSER_H_
