/*
 * Turns a credential source's JSON reply into keys plus an expiry in epoch seconds, the same unit
 * SystemUnixNow returns, so the two compare directly.
 */
#include "kiv/sdk/cloud/aws_credentials.h"

#include <fmt/format.h>

#include <kiv/base/time.h>
#include <kiv/sdk/auth/json_fields.h>

namespace kiv::sdk::cloud {

int64_t SystemUnixNow() { return base::Time::Now().UnixSeconds(); }

base::Result<int64_t> ParseAwsTime(std::string_view text) {
  std::string t(text);
  // RFC 3339 has no zone names, so 2024-01-02T03:04:05UTC is parsed as 2024-01-02T03:04:05Z.
  if (t.ends_with("UTC")) t = t.substr(0, t.size() - 3) + "Z";
  KIV_ASSIGN_OR_RETURN(auto parsed, base::ParseTime(base::kRfc3339Layout, t));
  return parsed.UnixSeconds();
}

base::Result<TimedCredentials> ParseCredentialsJSON(std::string_view text,
                                                    std::string_view token_member,
                                                    std::string_view what) {
  auto doc = auth::ParseObject(text);
  if (!doc) return base::Fail(fmt::format("{}: the reply is not a JSON object", what));
  TimedCredentials out;
  std::string expiration;
  json::View root = doc->root();
  auto s = auth::ReadString(root, "AccessKeyId", out.credentials.access_key_id);
  // Each read runs only if the one before succeeded, so s ends up holding the first error.
  if (s) s = auth::ReadString(root, "SecretAccessKey", out.credentials.secret_access_key);
  if (s) s = auth::ReadString(root, token_member, out.credentials.session_token);
  if (s) s = auth::ReadString(root, "Expiration", expiration);
  if (!s) return base::Fail(base::Error::Wrap(fmt::format("{}: invalid reply", what), s.error()));
  // An empty session token passes, since long-term keys have none.
  if (out.credentials.access_key_id.empty() || out.credentials.secret_access_key.empty()) {
    return base::Fail(fmt::format("{}: the reply lacks AccessKeyId or SecretAccessKey", what));
  }
  // With no expiration text, expires_unix stays unset and the keys count as long-term; a malformed
  // time must therefore fail the reply, or temporary keys would never be renewed.
  if (!expiration.empty()) {
    auto t = ParseAwsTime(expiration);
    if (!t)
      return base::Fail(base::Error::Wrap(fmt::format("{}: invalid Expiration", what), t.error()));
    out.expires_unix = *t;
  }
  return out;
}

}  // namespace kiv::sdk::cloud
