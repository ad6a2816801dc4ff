#include "sdk/cloud/credential_fetch.h"

#include <arpa/inet.h>

#include "base/ascii.h"

namespace kiv::sdk::cloud {

base::Result<FetchedReply> FetchCredentialReply(const base::Context& ctx,
                                                const http::Request& request,
                                                std::chrono::milliseconds timeout) {
  auto bounded = ctx.WithTimeout(timeout);
  base::CancelOnExit cancel(bounded.cancel);
  KIV_ASSIGN_OR_RETURN(auto response,
                       http::DefaultTransport().Send(bounded.context, request, nullptr));
  FetchedReply out;
  out.status = response.status;
  out.headers = response.headers;
  char buf[16384];
  while (out.body.size() < kMaxCredentialReplyBytes) {
    auto n =
        response.body->Read(buf, std::min(sizeof buf, kMaxCredentialReplyBytes - out.body.size()));
    if (!n) {
      response.body->Close();
      return base::Fail(n.error());
    }
    if (*n == 0) break;
    out.body.append(buf, *n);
  }
  response.body->Close();
  return out;
}

http::Request CredentialRequest(std::string_view method, std::string url, std::string body) {
  http::Request r;
  r.method = std::string(method);
  r.url = std::move(url);
  r.has_body = !body.empty() || method != "GET";
  r.body = std::move(body);
  return r;
}

bool IsLoopbackHost(std::string_view host) {
  std::string h = base::AsciiLower(host);
  if (h == "localhost" || h == "::1") return true;
  in_addr v4{};
  // Only a literal address counts: a name such as "127.example.com" may point anywhere.
  return inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace kiv::sdk::cloud
