/*
 * Fetches temporary AWS credentials over HTTP from the container endpoint or from the instance
 * metadata service. ContainerCredentials takes its URL and token from the environment and makes
 * one GET; InstanceCredentials makes a PUT for a session token, a GET for the role name and a GET
 * for that role's keys, in that order, since each step feeds the next. Both send through
 * FetchWithAttempts and hand the final body to ParseCredentialsJSON. Nothing is cached between
 * calls.
 */
#include "kiv/sdk/cloud/aws_metadata.h"

#include <fmt/format.h>

#include <kiv/base/ascii.h>
#include <kiv/base/files.h>
#include <kiv/base/quote.h>
#include <kiv/http/url.h>
#include <kiv/sdk/auth/json_fields.h>
#include <kiv/sdk/cloud/credential_fetch.h>

namespace kiv::sdk::cloud {
namespace {

constexpr std::string_view kContainerHost = "http://169.254.170.2";

// Sends `request`, again on a failed connection or a 5xx reply while attempts remain. A reply
// too long to read is no passing fault of the connection: it is not asked for again.
base::Result<FetchedReply> FetchWithAttempts(const base::Context& ctx, const http::Request& request,
                                             const MetadataCallSettings& call,
                                             std::string_view what) {
  // A placeholder only: the loop runs at least once, because an attempts value of zero or less is
  // raised to 1.
  base::Result<FetchedReply> reply = base::Fail("no attempt made");
  for (int i = 0; i < std::max(1, call.attempts); ++i) {
    reply = FetchCredentialReply(ctx, request, call.timeout, what);
    // Any status under 500 ends the loop, so a 404 comes back at once. With 3 attempts, replies of
    // 503, 503 and 200 give the 200. There is no pause between attempts.
    if (reply ? reply->status < 500 : reply.error().Is<CredentialReplyTooLong>()) return reply;
  }
  // When attempts run out the last outcome is returned, which may be a 5xx reply rather than an
  // error, so callers must still check the status.
  return reply;
}

// The reply's "message" member when it is a JSON object that has one, for the error text.
std::string ReplyMessage(const std::string& body) {
  auto doc = auth::ParseObject(body);
  if (!doc) return "";
  std::string code, message;
  (void)auth::ReadString(doc->root(), "code", code);
  (void)auth::ReadString(doc->root(), "message", message);
  if (code.empty() && message.empty()) return "";
  // Code "Denied" with message "no access" gives ": Denied no access" with a second colon after
  // the code; with one of the two empty, only the other follows the first colon. The leading colon
  // lets callers append the result straight after the status.
  return ": " + (code.empty() ? message : message.empty() ? code : code + ": " + message);
}

base::Result<std::string> ContainerURL(const base::Environment& env) {
  if (std::string relative = env.Value("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
      !relative.empty()) {
    if (relative.front() != '/') relative.insert(0, "/");
    return std::string(kContainerHost) + relative;
  }
  std::string full = env.Value("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  auto url = http::Url::Parse(full);
  // An unset variable arrives here as an empty string and fails this test too, for want of a
  // scheme and a host.
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->Hostname().empty()) {
    return base::Fail(fmt::format(
        "container credentials: AWS_CONTAINER_CREDENTIALS_FULL_URI {} is not an http or https URL",
        base::Quote(full)));
  }
  if (url->scheme == "http") {
    // The endpoint is given the authorization token: over plain http only to this machine or
    // to the container agents' fixed link-local addresses.
    std::string host = base::AsciiLower(url->Hostname());
    if (!IsLoopbackHost(host) && host != "169.254.170.2" && host != "169.254.170.23" &&
        host != "fd00:ec2::23") {
      return base::Fail(fmt::format(
          "container credentials: AWS_CONTAINER_CREDENTIALS_FULL_URI over http must name a "
          "loopback address, 169.254.170.2, 169.254.170.23 or fd00:ec2::23, not {}",
          base::Quote(url->Hostname())));
    }
  }
  return full;
}

// The token file takes precedence over the variable. A file that is named but cannot be read is an
// error, not a reason to fall back to the variable. Only the file's text is trimmed, so a final
// newline in the file does no harm while one in the variable is rejected by ContainerCredentials.
base::Result<std::string> ContainerToken(const base::Environment& env) {
  if (std::string file = env.Value("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"); !file.empty()) {
    auto text = base::ReadFile(file);
    if (!text) {
      return base::Fail(base::Error::Wrap(
          "container credentials: cannot read AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE",
          text.error()));
    }
    return std::string(base::TrimSpace(*text));
  }
  return env.Value("AWS_CONTAINER_AUTHORIZATION_TOKEN");
}

}  // namespace

bool ContainerCredentialsConfigured(const base::Environment& env) {
  return !env.Value("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI").empty() ||
         !env.Value("AWS_CONTAINER_CREDENTIALS_FULL_URI").empty();
}

base::Result<TimedCredentials> ContainerCredentials(const base::Context& ctx,
                                                    const MetadataCallSettings& call,
                                                    const base::Environment& env) {
  KIV_ASSIGN_OR_RETURN(auto url, ContainerURL(env));
  KIV_ASSIGN_OR_RETURN(auto token, ContainerToken(env));
  // The token becomes a header value, which cannot contain a line break.
  if (token.find_first_of("\r\n") != std::string::npos) {
    return base::Fail("container credentials: the authorization token holds a line break");
  }
  http::Request request = CredentialRequest("GET", url);
  request.headers.Set("Accept", "application/json");
  // The token is optional: with none configured the request goes out without the header.
  if (!token.empty()) request.headers.Set("Authorization", token);
  auto reply = FetchWithAttempts(ctx, request, call, "container credentials");
  if (!reply) {
    return base::Fail(CredentialFetchError(
        fmt::format("container credentials: cannot reach {}", url), reply.error()));
  }
  if (reply->status != 200) {
    return base::Fail(fmt::format("container credentials: {} answered {}{}", url, reply->status,
                                  ReplyMessage(reply->body)));
  }
  return ParseCredentialsJSON(reply->body, "Token", "container credentials");
}

base::Result<TimedCredentials> InstanceCredentials(const base::Context& ctx,
                                                   const InstanceMetadataSettings& settings) {
  std::string base = settings.endpoint;
  if (base.empty()) {
    // The mode is compared without regard to case, and anything but "ipv6", an empty mode
    // included, selects the IPv4 address. An explicit endpoint overrides the mode.
    base = base::AsciiLower(settings.endpoint_mode) == "ipv6" ? "http://[fd00:ec2::254]"
                                                              : "http://169.254.169.254";
  }
  while (base.ends_with('/')) base.pop_back();
  http::Request put = CredentialRequest("PUT", base + "/latest/api/token");
  // The lifetime asked for is 21600 seconds, six hours; the token is used only for the two GETs
  // below.
  put.headers.Set("X-aws-ec2-metadata-token-ttl-seconds", "21600");
  auto token_reply =
      FetchWithAttempts(ctx, put, settings.call, "instance metadata: the session token");
  if (!token_reply) {
    return base::Fail(CredentialFetchError(
        fmt::format("instance metadata: no metadata service answered at {}", base),
        token_reply.error()));
  }
  // Left empty when the service refuses the token step, which makes the get helper below omit the
  // token header and so use IMDSv1.
  std::string token;
  if (token_reply->status == 200) {
    token = base::TrimSpace(token_reply->body);
  } else if (token_reply->status == 403 || token_reply->status == 404 ||
             token_reply->status == 405) {
    // Services that predate session tokens refuse the step; the plain GETs still work there.
    if (settings.v1_disabled) {
      return base::Fail(fmt::format(
          "instance metadata: the session token request was refused ({}) and IMDSv1 is turned off",
          token_reply->status));
    }
  } else {
    return base::Fail(fmt::format("instance metadata: the session token request answered {}",
                                  token_reply->status));
  }
  // Fails only when no reply was obtained. Any status is passed back, because the two callers read
  // it differently: a 404 on the role list means that no role is attached.
  auto get = [&](const std::string& path) -> base::Result<FetchedReply> {
    http::Request r = CredentialRequest("GET", base + path);
    if (!token.empty()) r.headers.Set("X-aws-ec2-metadata-token", token);
    const std::string what = fmt::format("instance metadata: GET {}", path);
    auto reply = FetchWithAttempts(ctx, r, settings.call, what);
    if (!reply) return base::Fail(CredentialFetchError(what, reply.error()));
    return reply;
  };
  constexpr std::string_view kRolePath = "/latest/meta-data/iam/security-credentials/";
  KIV_ASSIGN_OR_RETURN(auto roles, get(std::string(kRolePath)));
  if (roles.status == 404) {
    return base::Fail("instance metadata: no IAM role is attached to this instance");
  }
  if (roles.status != 200) {
    return base::Fail(fmt::format("instance metadata: the role request answered {}", roles.status));
  }
  // Only the first line counts: "web-role\nother" gives "web-role". Without a newline, find
  // returns npos and substr takes the whole body.
  std::string role = roles.body.substr(0, roles.body.find('\n'));
  role = std::string(base::TrimSpace(role));
  // The name is appended to kRolePath as the last path segment, so an empty one would ask for the
  // list again and one with a slash would ask for a different path.
  if (role.empty() || role.find('/') != std::string::npos) {
    return base::Fail("instance metadata: the role list names no usable role");
  }
  KIV_ASSIGN_OR_RETURN(auto keys, get(std::string(kRolePath) + role));
  if (keys.status != 200) {
    return base::Fail(fmt::format("instance metadata: the credentials of role {} answered {}",
                                  base::Quote(role), keys.status));
  }
  // A 200 reply can still report a failure in its "Code" member, which is checked first so that
  // the error names that code. A body that is not an object, or has no code, is left to
  // ParseCredentialsJSON.
  if (auto doc = auth::ParseObject(keys.body)) {
    std::string code;
    (void)auth::ReadString(doc->root(), "Code", code);
    if (!code.empty() && code != "Success") {
      return base::Fail(fmt::format("instance metadata: the credentials of role {} report {}",
                                    base::Quote(role), base::Quote(code)));
    }
  }
  return ParseCredentialsJSON(keys.body, "Token", "instance metadata");
}

}  // namespace kiv::sdk::cloud
