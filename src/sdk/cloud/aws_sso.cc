/*
 * Turns a cached SSO sign-in into temporary role credentials. SsoCredentials finds the cache file
 * by a hash of the session name or start URL, reads the token, renews it when it is near its end,
 * and then exchanges it at the portal for the role's keys. A renewed token goes back into the
 * cache file; if that write fails, the process-wide UnsavedTokens holds the new text, and
 * ReadCachedToken looks there before it looks at the disk. Most sign-in errors end with the login
 * command to run.
 */
#include "kiv/sdk/cloud/aws_sso.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>

#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/quote.h>
#include <kiv/base/saturate.h>
#include <kiv/base/sha256.h>
#include <kiv/base/time.h>
#include <kiv/base/warn_once.h>
#include <kiv/http/url.h>
#include <kiv/json/editor.h>
#include <kiv/json/writer.h>
#include <kiv/sdk/auth/json_fields.h>
#include <kiv/sdk/cloud/credential_fetch.h>
#include <kiv/sdk/cloud/libcrypto.h>

namespace kiv::sdk::cloud {
namespace {

// Applies separately to the token renewal and to the portal request.
constexpr std::chrono::seconds kSsoTimeout{30};
// A token this close to its end is renewed first, so that it does not lapse mid-command.
constexpr int64_t kRefreshAheadSeconds = 300;

// Renders text as a JSON string, quotes and escapes included, because json::SetMember in
// RefreshToken is given the member's value as JSON.
std::string Quoted(std::string_view text) {
  std::string out;
  json::AppendString(out, text, /*escape_html=*/false);
  return out;
}

std::string LoginAdvice(const SsoSettings& sso) {
  // The profile flag is left out for an empty or "default" profile; profile "dev" gives "run `aws
  // sso login --profile dev`".
  return sso.profile.empty() || sso.profile == "default"
             ? "run `aws sso login`"
             : fmt::format("run `aws sso login --profile {}`", sso.profile);
}

// Refreshed tokens whose cache file could not be written back, by file. The service may have
// rotated the refresh token already, so the run goes on with these rather than the stale file.
class UnsavedTokens {
 public:
  static UnsavedTokens& Get() {
    // Initialization of a function-local static is thread-safe, so concurrent first calls share
    // one object.
    static auto* tokens = new UnsavedTokens;  // never freed: credentials may be asked for at exit
    return *tokens;
  }
  // Returns a copy, so the caller keeps no reference into the map once the lock is released.
  std::optional<std::string> Find(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = text_.find(path);
    if (it == text_.end()) return std::nullopt;
    return it->second;
  }
  void Keep(const std::string& path, std::string text) {
    std::lock_guard lock(mu_);
    text_[path] = std::move(text);
  }
  void Forget(const std::string& path) {
    std::lock_guard lock(mu_);
    text_.erase(path);
  }

 private:
  // Guards text_; each method takes it for its whole body.
  std::mutex mu_;
  std::map<std::string, std::string> text_;
};

// The fields are parsed out of text. RefreshToken updates both, so that text stays the full file
// content, with the members this code does not read.
struct CachedToken {
  std::string text;  // the file as read, edited in place on refresh
  std::string access_token;
  int64_t expires_at = 0;
  std::string refresh_token, client_id, client_secret, registration_expires_at;
};

base::Result<CachedToken> ReadCachedToken(const std::string& path, const SsoSettings& sso) {
  base::Result<std::string> text = base::Fail("");
  // The held text comes before the file, since the refresh token on disk may no longer be accepted
  // after a renewal.
  if (auto unsaved = UnsavedTokens::Get().Find(path)) {
    text = std::move(*unsaved);
  } else {
    text = base::ReadFile(path);
  }
  if (!text) {
    return base::Fail(fmt::format("sso: no cached sign-in for profile {} ({}); {}",
                                  base::Quote(sso.profile), path, LoginAdvice(sso)));
  }
  CachedToken out;
  out.text = *text;
  auto doc = auth::ParseObject(*text);
  std::string expires_at;
  // The status carries the first failure through the chain: once it is set, the later reads are
  // skipped, and doc is not dereferenced when parsing failed.
  base::Status s = doc ? base::Status{} : base::Status(base::Fail("not a JSON object"));
  if (s) s = auth::ReadString(doc->root(), "accessToken", out.access_token);
  if (s) s = auth::ReadString(doc->root(), "expiresAt", expires_at);
  if (s) s = auth::ReadString(doc->root(), "refreshToken", out.refresh_token);
  if (s) s = auth::ReadString(doc->root(), "clientId", out.client_id);
  if (s) s = auth::ReadString(doc->root(), "clientSecret", out.client_secret);
  if (s) s = auth::ReadString(doc->root(), "registrationExpiresAt", out.registration_expires_at);
  base::Result<int64_t> expiry = base::Fail("no expiresAt");
  // The expiry is parsed only after the fields were read and a token was found. An unreadable
  // expiry makes the whole cache entry malformed, since its age could not be judged.
  if (s && !out.access_token.empty()) expiry = ParseAwsTime(expires_at);
  if (!s || out.access_token.empty() || !expiry) {
    return base::Fail(
        fmt::format("sso: the cached token {} is malformed; {}", path, LoginAdvice(sso)));
  }
  out.expires_at = *expiry;
  return out;
}

// Renewal needs a named session, a refresh token and the client's id and secret. The older form
// without a session name can be renewed only by signing in again.
bool Refreshable(const SsoSettings& sso, const CachedToken& t, int64_t now) {
  if (sso.session_name.empty() || t.refresh_token.empty() || t.client_id.empty() ||
      t.client_secret.empty()) {
    return false;
  }
  // With no recorded end the registration is taken as current. A recorded end must parse and lie
  // strictly after now, or the request is not attempted.
  if (t.registration_expires_at.empty()) return true;
  auto registration = ParseAwsTime(t.registration_expires_at);
  return registration && *registration > now;
}

// Renews the access token and writes the cache file back with the new values. A file that
// cannot be written is warned of once, and the new token serves the rest of the run.
base::Status RefreshToken(const base::Context& ctx, const SsoSettings& sso, const std::string& path,
                          CachedToken& t, int64_t now) {
  std::string body = "{";
  bool first = true;
  auth::AppendStringMember(body, first, "clientId", t.client_id);
  auth::AppendStringMember(body, first, "clientSecret", t.client_secret);
  auth::AppendStringMember(body, first, "grantType", "refresh_token");
  auth::AppendStringMember(body, first, "refreshToken", t.refresh_token);
  body += "}";
  std::string url = sso.oidc_endpoint;
  while (url.ends_with('/')) url.pop_back();
  http::Request request = CredentialRequest("POST", url + "/token", std::move(body));
  request.headers.Set("Content-Type", "application/json");
  auto reply = FetchCredentialReply(ctx, request, kSsoTimeout, "the SSO token service");
  if (!reply) {
    return base::Fail(CredentialFetchError("cannot reach the SSO token service", reply.error()));
  }
  if (reply->status != 200) {
    return base::Fail(fmt::format("the SSO token service answered {}", reply->status));
  }
  auto doc = auth::ParseObject(reply->body);
  std::string access_token, refresh_token;
  std::optional<int64_t> expires_in;
  base::Status s = doc ? base::Status{} : base::Status(base::Fail("not a JSON object"));
  if (s) s = auth::ReadString(doc->root(), "accessToken", access_token);
  if (s) s = auth::ReadString(doc->root(), "refreshToken", refresh_token);
  if (s) s = auth::ReadInt(doc->root(), "expiresIn", expires_in);
  // Up to here t is untouched, so a failed request or a bad reply leaves the old token for
  // SsoCredentials to use while it is still valid. A reply without expiresIn is refused because no
  // new end could be computed.
  if (!s || access_token.empty() || !expires_in) {
    return base::Fail("the SSO token service sent an invalid reply");
  }
  t.access_token = access_token;
  // Saturated and kept to four-digit years: other tools read this file too.
  t.expires_at = base::ClampToWritable(base::AddSaturating(now, *expires_in));
  // The service may omit a new refresh token; the old one is then kept and written back unchanged.
  if (!refresh_token.empty()) t.refresh_token = refresh_token;
  // The edits are made on a copy of the cached text, so members other than these three, such as
  // the client registration, stay in the file for the next renewal.
  std::string text = t.text;
  const std::string expires_at =
      base::FormatTime(base::kRfc3339Layout, base::Time::FromUnix(t.expires_at).UTC());
  const std::pair<std::string_view, std::string_view> updates[] = {
      {"accessToken", t.access_token},
      {"expiresAt", expires_at},
      {"refreshToken", t.refresh_token}};
  for (auto [key, value] : updates) {
    KIV_ASSIGN_OR_RETURN(auto edited, json::SetMember(text, key, Quoted(value)));
    text = std::move(edited);
  }
  // Mode 0600 keeps the file readable and writable by its owner only, as it holds live tokens.
  if (auto written = base::WriteFileAtomic(path, text, 0600); !written) {
    base::WarnOnce("sso-write-failed:" + path,
                   fmt::format("sso: failed to write the refreshed SSO token to {}: {}; the new "
                               "token is used for this run only; {}",
                               path, written.error().message(), LoginAdvice(sso)));
    // Must come before text is moved into t.text below; the map gets its own copy.
    UnsavedTokens::Get().Keep(path, text);
  } else {
    // The file is current again. An older entry left in the map would hide it from
    // ReadCachedToken.
    UnsavedTokens::Get().Forget(path);
  }
  t.text = std::move(text);
  return {};
}

}  // namespace

base::Result<std::string> SsoCacheFile(const std::string& cache_dir, const std::string& key) {
  // SHA-1 yields 20 bytes, so the file name is 40 lowercase hex digits followed by ".json".
  KIV_ASSIGN_OR_RETURN(auto digest, Sha1(key));
  return base::path::Join({cache_dir, base::HexLower(digest) + ".json"});
}

base::Result<TimedCredentials> SsoCredentials(const base::Context& ctx, const SsoSettings& sso,
                                              int64_t now) {
  if (sso.account_id.empty() || sso.role_name.empty() || sso.region.empty() ||
      sso.start_url.empty()) {
    return base::Fail(fmt::format(
        "sso: profile {} needs sso_account_id, sso_role_name, sso_region and sso_start_url",
        base::Quote(sso.profile)));
  }
  KIV_ASSIGN_OR_RETURN(
      auto path,
      SsoCacheFile(sso.cache_dir, sso.session_name.empty() ? sso.start_url : sso.session_name));
  KIV_ASSIGN_OR_RETURN(auto token, ReadCachedToken(path, sso));
  // With expires_at 1000, a call at 699 uses the token as it is and a call at 700 tries to renew
  // it. If renewal fails, calls from 700 to 999 still use the old token, and from 1000 on the call
  // fails.
  if (token.expires_at - kRefreshAheadSeconds <= now) {
    // This text is the reason shown when Refreshable says no; a renewal attempt replaces it with
    // its own outcome.
    base::Status refreshed = base::Fail("the session cannot be refreshed");
    if (Refreshable(sso, token, now)) refreshed = RefreshToken(ctx, sso, path, token, now);
    // A token that is close to its end but still valid serves when renewing it failed.
    if (!refreshed && token.expires_at <= now) {
      return base::Fail(fmt::format("sso: the sign-in of profile {} has expired ({}); {}",
                                    base::Quote(sso.profile), refreshed.error().message(),
                                    LoginAdvice(sso)));
    }
  }
  std::string url = sso.portal_endpoint;
  while (url.ends_with('/')) url.pop_back();
  http::Values query;
  // Encode builds the query string, so names with reserved characters need no handling here.
  query.Set("account_id", sso.account_id);
  query.Set("role_name", sso.role_name);
  http::Request request =
      CredentialRequest("GET", url + "/federation/credentials?" + query.Encode());
  request.headers.Set("x-amz-sso_bearer_token", token.access_token);
  auto reply = FetchCredentialReply(ctx, request, kSsoTimeout, "sso: the SSO portal");
  if (!reply) {
    return base::Fail(CredentialFetchError("sso: cannot reach the SSO portal", reply.error()));
  }
  // These two statuses concern the sign-in itself, so the error advises a new login; other
  // failures below do not.
  if (reply->status == 401 || reply->status == 403) {
    return base::Fail(fmt::format("sso: the SSO portal refused the sign-in of profile {} ({}); {}",
                                  base::Quote(sso.profile), reply->status, LoginAdvice(sso)));
  }
  if (reply->status != 200) {
    return base::Fail(fmt::format("sso: role credentials for account {} role {}: status {}",
                                  sso.account_id, base::Quote(sso.role_name), reply->status));
  }
  auto doc = auth::ParseObject(reply->body);
  // A body that does not parse and one without the member both end up as a view that is not an
  // object, and so as the same invalid-reply error.
  json::View role = doc ? auth::Member(doc->root(), "roleCredentials") : json::View();
  TimedCredentials out;
  std::optional<int64_t> expiration_ms;
  base::Status s =
      role.IsObject() ? base::Status{} : base::Status(base::Fail("no roleCredentials"));
  if (s) s = auth::ReadString(role, "accessKeyId", out.credentials.access_key_id);
  if (s) s = auth::ReadString(role, "secretAccessKey", out.credentials.secret_access_key);
  if (s) s = auth::ReadString(role, "sessionToken", out.credentials.session_token);
  if (s) s = auth::ReadInt(role, "expiration", expiration_ms);
  if (!s || out.credentials.access_key_id.empty() || out.credentials.secret_access_key.empty()) {
    return base::Fail("sso: the SSO portal sent an invalid reply");
  }
  // The portal gives milliseconds and the result holds seconds: 1700000000999 becomes 1700000000,
  // dropping the fraction so the end is not put later than stated. Without the member,
  // expires_unix keeps its initial value.
  if (expiration_ms) out.expires_unix = *expiration_ms / 1000;
  return out;
}

}  // namespace kiv::sdk::cloud
