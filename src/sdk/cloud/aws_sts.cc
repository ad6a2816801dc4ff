/*
 * Obtains temporary role credentials from AWS STS, either with existing keys or with a web
 * identity token. AssumeRole and AssumeRoleWithWebIdentity each put their own fields in a form and
 * pass it to CallSts, which adds the common fields, signs if it is given source keys, posts, and
 * reads the XML reply through XmlElementText. StsEndpoint supplies a URL together with the region
 * to sign for, and the two belong together in a RoleRequest.
 */
#include "kiv/sdk/cloud/aws_sts.h"

#include <fmt/format.h>

#include <chrono>

#include <kiv/base/sha256.h>
#include <kiv/base/time.h>
#include <kiv/http/url.h>
#include <kiv/sdk/cloud/credential_fetch.h>

namespace kiv::sdk::cloud {
namespace {

constexpr std::chrono::seconds kStsTimeout{30};

// Works in one pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;" and
// not "<". An ampersand that starts none of the five entities, numeric references included, is
// copied as it stands.
std::string DecodeEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    bool replaced = false;
    if (text[i] == '&') {
      for (auto [entity, c] : kEntities) {
        if (text.substr(i).starts_with(entity)) {
          out += c;
          // One less than the entity's length, because the loop's own increment adds the last
          // step.
          i += entity.size() - 1;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i];
  }
  return out;
}

base::Result<TimedCredentials> CallSts(const base::Context& ctx, const RoleRequest& role,
                                       std::string_view action, http::Values form,
                                       const AwsCredentials* source) {
  form.Set("Action", action);
  form.Set("Version", "2011-06-15");
  form.Set("RoleArn", role.role_arn);
  form.Set("RoleSessionName", role.session_name);
  // Sent only when set, which leaves the session length to the service otherwise.
  if (role.duration_seconds) form.Set("DurationSeconds", std::to_string(*role.duration_seconds));
  std::string url = role.endpoint;
  if (!url.ends_with('/')) url += '/';
  http::Request request = CredentialRequest("POST", url, form.Encode());
  request.headers.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  // A null source means an unsigned call. Signing comes after the body and content type are set,
  // as the signature covers a hash of the final body; changing the body later would invalidate it.
  if (source != nullptr) {
    auto signed_parts = SignV4(request, *source, base::HexLower(base::Sha256Of(request.body)),
                               "sts", role.signing_region, std::chrono::system_clock::now());
    if (!signed_parts) {
      return base::Fail(
          base::Error::Wrap(fmt::format("sts {}: cannot sign", action), signed_parts.error()));
    }
  }
  auto reply = FetchCredentialReply(ctx, request, kStsTimeout, fmt::format("sts {}", action));
  if (!reply) {
    return base::Fail(
        CredentialFetchError(fmt::format("sts {}: cannot reach {}", action, url), reply.error()));
  }
  if (reply->status != 200) {
    std::string code = XmlElementText(reply->body, "Code");
    std::string message = XmlElementText(reply->body, "Message");
    // Code "AccessDenied" and message "not allowed" give ": AccessDenied not allowed"; if both are
    // missing the error ends at the status.
    std::string detail = code.empty() ? "" : ": " + code;
    if (!message.empty()) detail += (code.empty() ? ": " : " ") + message;
    return base::Fail(fmt::format("sts {} for role {}: status {}{}", action, role.role_arn,
                                  reply->status, detail));
  }
  TimedCredentials out;
  out.credentials.access_key_id = XmlElementText(reply->body, "AccessKeyId");
  out.credentials.secret_access_key = XmlElementText(reply->body, "SecretAccessKey");
  out.credentials.session_token = XmlElementText(reply->body, "SessionToken");
  if (out.credentials.access_key_id.empty() || out.credentials.secret_access_key.empty()) {
    return base::Fail(fmt::format("sts {}: the reply holds no credentials", action));
  }
  // A missing Expiration leaves expires_unix at its initial value, while one that is present but
  // cannot be parsed fails the call.
  if (std::string expiration = XmlElementText(reply->body, "Expiration"); !expiration.empty()) {
    auto t = ParseAwsTime(expiration);
    if (!t)
      return base::Fail(
          base::Error::Wrap(fmt::format("sts {}: invalid Expiration", action), t.error()));
    out.expires_unix = *t;
  }
  return out;
}

}  // namespace

std::pair<std::string, std::string> StsEndpoint(const std::string& region, bool legacy) {
  if (region.empty() || legacy) return {"https://sts.amazonaws.com", "us-east-1"};
  const std::string domain = region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
  return {fmt::format("https://sts.{}.{}", region, domain), region};
}

// A plain text search, not an XML parser: it takes the first element of that name at any depth and
// does not match an opening tag with attributes. A missing element and an empty one both give "".
std::string XmlElementText(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  size_t start = xml.find(open);
  if (start == std::string_view::npos) return "";
  start += open.size();
  size_t end = xml.find(close, start);
  if (end == std::string_view::npos) return "";
  return DecodeEntities(xml.substr(start, end - start));
}

base::Result<TimedCredentials> AssumeRole(const base::Context& ctx, const RoleRequest& request,
                                          const AwsCredentials& source) {
  http::Values form;
  if (!request.external_id.empty()) form.Set("ExternalId", request.external_id);
  // The source keys are passed by address and used only during this call, to sign the request.
  return CallSts(ctx, request, "AssumeRole", std::move(form), &source);
}

base::Result<TimedCredentials> AssumeRoleWithWebIdentity(const base::Context& ctx,
                                                         const RoleRequest& request,
                                                         const std::string& token) {
  http::Values form;
  form.Set("WebIdentityToken", token);
  // The web identity token in the form proves the caller's identity, so no source keys are passed
  // and the request goes unsigned.
  return CallSts(ctx, request, "AssumeRoleWithWebIdentity", std::move(form), nullptr);
}

}  // namespace kiv::sdk::cloud
