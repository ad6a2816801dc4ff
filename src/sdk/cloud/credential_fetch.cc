/*
 * Performs a single bounded exchange with a credential endpoint and returns status, headers and
 * body together. CredentialRequest builds the request, FetchCredentialReply sends it, and
 * CredentialFetchError words a failure, using the CredentialReplyTooLong payload to tell an
 * oversized reply from an unreachable endpoint.
 */
#include "kiv/sdk/cloud/credential_fetch.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <kiv/base/ascii.h>
#include <kiv/base/files.h>
#include <kiv/http/string_body.h>

namespace kiv::sdk::cloud {

base::Result<FetchedReply> FetchCredentialReply(const base::Context& ctx,
                                                const http::Request& request,
                                                std::chrono::milliseconds timeout,
                                                std::string_view what) {
  auto bounded = ctx.WithTimeout(timeout);
  // Lives until the function returns, so the one deadline covers both the sending and the reading
  // of the body.
  base::CancelOnExit cancel(bounded.cancel);
  KIV_ASSIGN_OR_RETURN(auto response,
                       http::DefaultTransport().Send(bounded.context, request, nullptr));
  FetchedReply out;
  out.status = response.status;
  out.headers = response.headers;
  auto body = http::ReadAll(*response.body, -1, kMaxCredentialReplyBytes);
  // Closed before the result is examined, so the failing paths release the body too.
  response.body->Close();
  if (!body) {
    if (!body.error().Is<http::BodyTooLarge>()) return base::Fail(body.error());
    return base::Fail(base::Error(fmt::format("{}: the reply is more than the limit of {}", what,
                                              base::ByteSize(kMaxCredentialReplyBytes)),
                                  std::make_shared<CredentialReplyTooLong>()));
  }
  out.body = std::move(*body);
  return out;
}

base::Error CredentialFetchError(std::string_view unreached, base::Error cause) {
  if (cause.Is<CredentialReplyTooLong>()) return cause;
  return base::Error::Wrap(unreached, std::move(cause));
}

http::Request CredentialRequest(std::string_view method, std::string url, std::string body) {
  http::Request r;
  r.method = std::string(method);
  r.url = std::move(url);
  // Must come before the move of `body` below. A POST with an empty body still counts as having
  // one.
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
