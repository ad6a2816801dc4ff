/*
 * Builds two request middlewares that watch replies and print login advice without altering them.
 * Each one calls the next step first, then inspects the status together with the request. A static
 * guard per kind of hint is shared by every middleware built here, so parallel or repeated
 * requests print each kind once.
 */
#include "cli/auth/scope_hint.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "base/gotext.h"
#include "cli/root/profiles.h"

namespace cli::auth {
namespace {

// Prints through `writer` only the first time; safe across parallel requests.
class Once {
 public:
  // Parallel callers wait until the first print finishes. If the writer throws, the flag stays
  // unset and a later call tries again.
  void Print(const HintWriter& writer, const std::string& text) {
    std::call_once(flag_, [&] { writer(text); });
  }

 private:
  std::once_flag flag_;
};

// Kept apart from ScopeOnce(), so that printing one hint does not use up the other.
Once& LoginOnce() {
  static Once once;
  return once;
}
Once& ScopeOnce() {
  static Once once;
  return once;
}

std::string PathOf(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : url.find('/', scheme + 3);
  if (start == std::string::npos) return "";
  return url.substr(start, url.find_first_of("?#", start) - start);
}

}  // namespace

sdk::Middleware LoginHint(HintWriter writer, std::string login_command) {
  return [writer = std::move(writer), command = std::move(login_command)](
             sdk::OutgoingRequest& request,
             const sdk::MiddlewareNext& next) -> base::Result<http::Response> {
    auto has_credential = [&request] {
      return !request.http.headers.Get("Authorization").empty() ||
             !request.http.headers.Get("X-Api-Key").empty();
    };
    // Inner middlewares may add the credential on the way down.
    bool had_credential = has_credential();
    base::Result<http::Response> response = next(request);
    // Looked at before and after the call, since the request may be changed in between. A 401 to a
    // request that did carry a credential gets no hint, as it is not a case of being logged out.
    if (response && response->status == 401 && !had_credential && !has_credential()) {
      LoginOnce().Print(writer, fmt::format("You aren't logged in. Run: {}\n", command));
    }
    return response;
  };
}

sdk::Middleware OrgAdminScopeHint(std::string scope, HintWriter writer, std::string profile) {
  return [scope = std::move(scope), writer = std::move(writer), profile = std::move(profile)](
             sdk::OutgoingRequest& request,
             const sdk::MiddlewareNext& next) -> base::Result<http::Response> {
    base::Result<http::Response> response = next(request);
    // A 404 counts as well as a 403, but only on an organization path and only when the login
    // lacks the scope. The path is searched, not anchored, so a base URL with a path prefix still
    // matches.
    if (response && !root::HasScope(scope, "org:admin") &&
        (response->status == 403 || response->status == 404) &&
        PathOf(request.http.url).find("/v1/organizations/") != std::string::npos) {
      ScopeOnce().Print(
          writer,
          fmt::format("Hint: the organization commands need the {} scope, which profile {} was "
                      "not granted at login. Run: kiv auth login --admin --profile {}\n",
                      "org:admin", base::Quote(profile), profile));
    }
    return response;
  };
}

}  // namespace cli::auth
