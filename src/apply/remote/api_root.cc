/*
 * Reads the API root setting and decides which URLs may be contacted. ApiRootSetting returns the
 * text unchecked, so its result has to go through CheckApiRoot before use. CheckApiRoot and
 * CheckRedirect share IsLoopbackHost, which holds the setting and later redirects to one rule for
 * plain http.
 */
#include "apply/remote/api_root.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <kiv/base/ascii.h>
#include <kiv/base/quote.h>
#include <kiv/http/url.h>

namespace kiv::apply::remote {

std::string ApiRootSetting(const base::Environment& env) {
  auto value = env.Get(kApiRootVariable);
  if (value && !value->empty()) return *value;
  return std::string(kGitHubApiRoot);
}

bool IsLoopbackHost(std::string_view hostname) {
  const std::string host = base::AsciiLower(hostname);
  if (host == "localhost" || host == "::1") return true;
  in_addr v4;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  return false;
}

base::Result<std::string> CheckApiRoot(std::string_view root) {
  auto url = http::Url::Parse(root);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
    return base::Fail(
        fmt::format("{} {}: expected an http or https URL", kApiRootVariable, base::Quote(root)));
  }
  if (url->scheme == "http" && !IsLoopbackHost(url->Hostname())) {
    return base::Fail(fmt::format("{} {}: plain http is allowed only for a loopback host",
                                  kApiRootVariable, base::Quote(root)));
  }
  std::string out(root);
  while (out.ends_with('/')) out.pop_back();
  return out;
}

base::Status CheckRedirect(std::string_view from, std::string_view to) {
  auto a = http::Url::Parse(from);
  auto b = http::Url::Parse(to);
  if (!a || !b) return base::Fail(fmt::format("redirect to {} refused", base::Quote(to)));
  // Tested before the loopback rule, so https to http is refused even for localhost.
  if (a->scheme == "https" && b->scheme == "http") {
    return base::Fail(
        fmt::format("redirect to {} refused: it leaves https for plain http", base::Quote(to)));
  }
  if (b->scheme == "http" && !IsLoopbackHost(b->Hostname())) {
    return base::Fail(fmt::format(
        "redirect to {} refused: plain http is allowed only for a loopback host", base::Quote(to)));
  }
  return {};
}

}  // namespace kiv::apply::remote
