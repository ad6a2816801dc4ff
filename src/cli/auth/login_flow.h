// The pieces of the browser login: PKCE values, the one-shot loopback callback, the pasted
// code, and the race between the two.
#ifndef KIV_CLI_AUTH_LOGIN_FLOW_H_
#define KIV_CLI_AUTH_LOGIN_FLOW_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/browser.h>
#include <kiv/http/loopback_server.h>
#include <kiv/http/random_token.h>

namespace kiv::cli::auth {

using http::Base64URL;
using http::RandomURLSafeString;
std::string PkceChallengeS256(std::string_view verifier);

// The console's page that shows a code to paste; empty when `console_url` has no host.
std::string ManualRedirectURIForAuthorize(std::string_view console_url);

// A bound loopback listener for the callback of the login with `state`. It answers callbacks
// from the start and keeps the first outcome, so one that arrives before the wait begins is
// not lost.
struct CallbackListener {
  struct Target;
  std::unique_ptr<http::LoopbackServer> server;
  std::shared_ptr<Target> target;
  std::string redirect_uri;  // "http://localhost:PORT/callback"
};
base::Result<CallbackListener> StartLoopbackListener(int port, std::string state);

// The first callback's outcome: at once when it already came, else once it arrives, `timeout`
// passes or `ctx` ends. The listener is shut down afterwards.
base::Result<std::string> WaitForCallback(const base::Context& ctx, CallbackListener& listener,
                                          std::chrono::nanoseconds timeout);

// Reads one pasted line from the descriptor `in` ("CODE" or "CODE#STATE"), as a prompt reads
// (base/prompt_line.h): a job stopped there still ends on a signal, and the wait ends with the
// error of `ctx` when that ends first.
base::Result<std::string> ReadManualCode(const base::Context& ctx,
                                         const std::function<void(std::string_view)>& prompt,
                                         int in, const std::string& state);

using http::Browser;
using http::BrowserOpener;

}  // namespace kiv::cli::auth

#endif  // KIV_CLI_AUTH_LOGIN_FLOW_H_
