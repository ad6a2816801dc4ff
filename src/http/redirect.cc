/*
 * Decides which replies lead to another request and builds that request. The location is resolved
 * against the URL just requested, while headers and any body are taken from the first request of
 * the chain. The credential test is then made against that first URL, so each hop is judged afresh
 * and not by what an earlier hop dropped.
 */
#include "kiv/http/redirect.h"

#include <fmt/format.h>

#include <array>

#include <kiv/base/ascii.h>
#include <kiv/base/quote.h>
#include <kiv/http/url.h>

namespace kiv::http {
namespace {

// Host is listed because it names the original server and would be wrong at another one.
constexpr std::array<std::string_view, 9> kCredentialHeaders = {
    "Authorization", "Proxy-Authorization",  "Www-Authenticate", "Api-Key",
    "X-Api-Key",     "X-Amz-Security-Token", "Cookie",           "Cookie2",
    "Host"};

base::Error RedirectError(std::string text) {
  return base::Error(std::move(text), std::make_shared<ProtocolErrorPayload>());
}

std::string LowerHost(const Url& url) { return base::AsciiLower(url.host); }

}  // namespace

bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsCredentialHeader(std::string_view name) {
  for (std::string_view secret : kCredentialHeaders) {
    if (base::EqualFold(name, secret)) return true;
  }
  return false;
}

base::Result<Request> RedirectedRequest(const Request& original, const Request& previous,
                                        int status, std::string_view location) {
  KIV_ASSIGN_OR_RETURN(auto from, Url::Parse(previous.url));
  auto ref = Url::Parse(location);
  if (!ref) {
    return base::Fail(RedirectError(fmt::format("http: failed to parse Location header {}: {}",
                                                base::Quote(location), ref.error().message())));
  }
  // A relative location such as "/b" takes its scheme and host from `previous`, so the scheme can
  // only be checked after this step.
  Url to = from.ResolveReference(*ref);
  if (to.scheme != "http" && to.scheme != "https") {
    return base::Fail(
        RedirectError(fmt::format("http: redirect to {} refused: unsupported protocol scheme {}",
                                  base::Quote(to.String()), base::Quote(to.scheme))));
  }
  KIV_ASSIGN_OR_RETURN(auto first, Url::Parse(original.url));

  Request next;
  next.url = to.String();
  next.follow_redirects = previous.follow_redirects;
  const bool keep_body = status == 307 || status == 308;
  if (keep_body) {
    next.method = previous.method;
    next.body = original.body;
    next.body_source = original.body_source;
    next.has_body = original.has_body;
  } else {
    next.method = previous.method == "HEAD" ? "HEAD" : "GET";
  }
  const bool same_origin =
      LowerHost(first) == LowerHost(to) && !(first.scheme == "https" && to.scheme == "http");
  for (const auto& [name, value] : original.headers.fields()) {
    if (!same_origin && IsCredentialHeader(name)) continue;
    // These describe a body that is no longer sent.
    if (!keep_body &&
        (base::EqualFold(name, "Content-Type") || base::EqualFold(name, "Content-Length"))) {
      continue;
    }
    next.headers.Add(name, value);
  }
  return next;
}

}  // namespace kiv::http
