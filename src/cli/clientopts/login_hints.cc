/*
 * Wraps requests in middleware that passes each one on, looks at the reply, and sometimes writes a
 * hint before returning that reply as it came. Process-wide flags shared by all middleware
 * instances limit each hint to one print.
 */
#include "cli/clientopts/login_hints.h"

#include <atomic>
#include <memory>

#include <kiv/base/quote.h>
#include <kiv/http/url.h>

#include "cli/clientopts/profiles.h"

namespace kiv::cli::clientopts {
namespace {

// Process-wide: however many replies qualify, each hint prints once per run.
std::atomic<bool> login_hint_shown{false};
std::atomic<bool> scope_hint_shown{false};

bool HasValue(const http::Headers& headers, std::string_view name) {
  return !headers.Get(name).empty();
}

}  // namespace

sdk::Middleware LoginHint(HintWriter writer, std::string login_command) {
  return [writer = std::move(writer), login_command = std::move(login_command)](
             sdk::OutgoingRequest& request,
             const sdk::MiddlewareNext& next) -> base::Result<http::Response> {
    base::Result<http::Response> reply = next(request);
    // Tested after next(), on the same request object, so credentials added to it further down the
    // chain are seen. The exchange stands last because it sets the flag: placed earlier, a reply
    // that does not qualify would use up the hint.
    if (reply && reply->status == 401 && !HasValue(request.http.headers, "Authorization") &&
        !HasValue(request.http.headers, "X-Api-Key") && !login_hint_shown.exchange(true)) {
      writer("You aren't logged in. Run: " + login_command + "\n");
    }
    return reply;
  };
}

sdk::Middleware OrgAdminScopeHint(std::string scope, HintWriter writer, std::string profile) {
  return [scope = std::move(scope), writer = std::move(writer), profile = std::move(profile)](
             sdk::OutgoingRequest& request,
             const sdk::MiddlewareNext& next) -> base::Result<http::Response> {
    base::Result<http::Response> reply = next(request);
    // A failed call has no status to read, so it leaves first.
    if (!reply || HasScope(scope, "org:admin")) return reply;
    if (reply->status != 403 && reply->status != 404) return reply;
    base::Result<http::Url> url = http::Url::Parse(request.http.url);
    // The match is a substring of the path, so a base URL with its own path prefix still
    // qualifies. "/v1/organizations" without the closing slash does not, and an unparsable URL
    // gives no hint.
    if (!url || url->path.find("/v1/organizations/") == std::string::npos) return reply;
    if (!scope_hint_shown.exchange(true)) {
      writer("Hint: the organization commands need the org:admin scope, which profile " +
             base::Quote(profile) +
             " was not granted at login. Run: kiv auth login --admin --profile " + profile + "\n");
    }
    return reply;
  };
}

}  // namespace kiv::cli::clientopts
