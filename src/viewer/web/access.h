// Who may talk to the viewer: the checks every request passes (the loopback host of this
// server, from a page of this server) and the one-use boot codes that open the page.
#ifndef KIV_VIEWER_WEB_ACCESS_H_
#define KIV_VIEWER_WEB_ACCESS_H_

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/http/loopback_server.h>

namespace kiv::viewer::web {

// Host is exactly "127.0.0.1:PORT" or "localhost:PORT"; an Origin, when one is sent, is exactly
// "http://" and one of them. Each is sent at most once. A name or port of any other site could be a
// page that rebinds its name to this machine.
bool HostAndOriginOK(const http::ServerRequest& request, int port);
// The browser says the request comes from a page of this origin.
bool SameOrigin(const http::ServerRequest& request);
// The Authorization header without a leading "Bearer ".
std::string_view BearerToken(const http::ServerRequest& request);
// Equal texts, compared in constant time when their lengths agree.
bool TokenOK(std::string_view given, std::string_view token);

// Boot codes: each opens the viewer page once, within 120 seconds of its making.
class BootCodes {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kLifetime{120};

  explicit BootCodes(Clock now) : now_(std::move(now)) {}
  // A fresh code; expired ones are dropped on the way.
  base::Result<std::string> Make();
  // True for a code that was made, not yet redeemed and not expired; the code is gone afterwards
  // whatever the outcome.
  bool Redeem(const std::string& code);

 private:
  Clock now_;
  std::mutex mu_;
  std::map<std::string, std::chrono::steady_clock::time_point> codes_;
};

}  // namespace kiv::viewer::web

#endif  // KIV_VIEWER_WEB_ACCESS_H_
