/*
 * Loads a profile's stored OAuth credentials and builds the provider that hands out access tokens
 * from them. LoadUserOAuthProfile reads the file once to reject a bad profile early, then chooses
 * by client_id: with one, calls go to Refresh, which can trade the refresh token for new tokens
 * and write them back; without one, the provider just rereads the file. Calls to Refresh from one
 * loaded profile share a RefreshState, which admits one at a time and holds tokens that could not
 * be saved. Those held tokens take precedence over the file.
 */
#include "kiv/sdk/auth/user_oauth.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include <kiv/base/duration.h>
#include <kiv/base/files.h>
#include <kiv/base/quote.h>
#include <kiv/sdk/auth/config_lock.h>
#include <kiv/sdk/auth/json_fields.h>
#include <kiv/sdk/credential.h>

namespace kiv::sdk::auth {
namespace {

// A token with 30 s or less left counts as expired. TokenCache stops serving at the same margin,
// so a token it has given up as too old is not handed straight back to it by FreshAccessToken.
constexpr std::chrono::seconds kFreshFor{30};

base::Error Resolution(std::string message, std::optional<base::Error> cause = std::nullopt) {
  return MakeCredentialResolutionError(std::move(message), std::move(cause));
}

// The state one refreshing provider keeps across calls: one refresh at a time, and the last
// refreshed credentials when they could not be written back, so the run keeps using them.
struct RefreshState {
  // Timed, so that a waiter can look at its context between attempts.
  std::timed_mutex slot;
  std::mutex unsaved_mu;
  std::optional<CredentialsTokenData> unsaved;
};

// Works in a fixed order: check the URL, take the slot, load the current tokens, return a fresh
// one if allowed, else exchange and store. Loading after taking the slot matters: a caller that
// had to wait sees what the previous holder stored and can return it without spending the refresh
// token again.
base::Result<AccessToken> Refresh(const Config& profile, const std::string& config_dir,
                                  const std::string& path, RefreshState& state,
                                  const base::Context& ctx, const std::string& origin,
                                  const HttpHandler& handler) {
  auto trim = [](std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  };
  std::string base = trim(profile.base_url.empty() ? origin : profile.base_url);
  if (auto secure = RequireSecureTokenEndpoint(base); !secure) {
    return base::Fail(MarkLocalCredentialFailure(secure.error()));
  }

  // One refresh of this profile at a time; a waiter gives up when its context ends.
  while (!state.slot.try_lock_for(std::chrono::milliseconds(10))) {
    if (auto err = ctx.Err()) return base::Fail(*err);
  }
  // The loop above already locked the mutex; this object takes over the unlocking for every return
  // below.
  std::unique_lock slot(state.slot, std::adopt_lock);

  CredentialsTokenData data;
  {
    std::lock_guard lock(state.unsaved_mu);
    // Tokens that could not be saved come before the file, which still holds the refresh token
    // from before the rotation.
    if (state.unsaved) data = *state.unsaved;
  }
  if (data.access_token.empty() && data.refresh_token.empty()) {
    auto read = ReadCredentialsFile(path);
    if (!read) {
      base::Error e = base::Error::Wrap(
          fmt::format("failed to read credentials file {}", base::Quote(path)), read.error());
      // The outer error gets the mark as well, so that a caller testing it still sees a local
      // failure.
      if (read.error().Is<LocalCredentialFailure>()) e = MarkLocalCredentialFailure(e);
      return base::Fail(e);
    }
    data = std::move(*read);
  }
  // The mark follows a 401: the service refused a token whose stored expiry may still lie ahead,
  // and FreshAccessToken would return that same token.
  if (!IsForceRefresh(ctx)) {
    if (auto fresh = FreshAccessToken(data)) return *fresh;
  }
  // When the request goes to an origin other than the client's own, the refresh token is sent to
  // the client's origin. A base URL in the profile still wins. This is a different URL from the
  // one checked at the top, so it needs its own check.
  if (std::string override_origin = OverriddenBaseURL(ctx);
      !override_origin.empty() && profile.base_url.empty()) {
    if (auto secure = RequireSecureTokenEndpoint(override_origin); !secure) {
      return base::Fail(MarkLocalCredentialFailure(secure.error()));
    }
    base = trim(override_origin);
  }

  std::string body = "{";
  bool first = true;
  AppendStringMember(body, first, "grant_type", "refresh_token");
  AppendStringMember(body, first, "refresh_token", data.refresh_token);
  AppendStringMember(body, first, "client_id", profile.authentication->user_oauth->client_id);
  body += '}';
  KIV_ASSIGN_OR_RETURN(
      auto reply, PostTokenRequest(ctx, handler, base + std::string(kTokenPath), std::move(body),
                                   "user-oauth-refresh", kOAuthBeta, "refresh request failed",
                                   "failed to read refresh response"));
  if (reply.status != 200) {
    return base::Fail(MakeOAuthTokenError(TokenReplyError(reply)));
  }
  auto doc = ParseObject(reply.body);
  if (!doc) return base::Fail(base::Error::Wrap("failed to parse refresh response", doc.error()));
  json::View root = doc->root();
  std::string access_token, refresh_token, token_type;
  std::optional<int64_t> expires_in;
  for (auto [key, field] : {std::pair{"access_token", &access_token},
                            {"refresh_token", &refresh_token},
                            {"token_type", &token_type}}) {
    if (auto s = ReadString(root, key, *field); !s) {
      return base::Fail(base::Error::Wrap("failed to parse refresh response", s.error()));
    }
  }
  if (auto s = ReadInt(root, "expires_in", expires_in); !s) {
    return base::Fail(base::Error::Wrap("failed to parse refresh response", s.error()));
  }
  // An empty `token_type` cannot tell a missing member from an empty one, so the member itself is
  // asked: a missing one is accepted, while "" is refused.
  const bool has_type = Member(root, "token_type").IsString();
  if (!IsBearerOrAbsent(has_type ? &token_type : nullptr)) {
    return base::Fail(fmt::format("refresh response: unsupported token_type {} (want Bearer)",
                                  base::Quote(token_type)));
  }

  AccessToken token{access_token, std::nullopt};
  std::optional<int64_t> expires_at;
  // Without expires_in both expiries stay empty, and the token is then treated as one that does
  // not expire. With expires_in 3600 at epoch second 1000, the file gets 4600. The addition
  // saturates, so a huge lifetime does not wrap round into the past.
  if (expires_in) {
    auto expiry = base::AddSaturating(Clock::now(),
                                      base::SecondsToDuration(static_cast<double>(*expires_in)));
    token.expires_at = expiry;
    expires_at =
        std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count();
  }
  // Starts from the credentials as decoded from the file, so that values the callback does not set
  // are carried over. `now_held` is read from this object afterwards, so it has to hold the new
  // tokens even when the write fails.
  Credentials updated = data.stored;
  auto written = RewriteCredentials(config_dir, path, updated, [&](Credentials& c) {
    c.access_token = access_token;
    // A reply may leave out the refresh token; the old one is then kept, since storing an empty
    // one would leave the next refresh with nothing to send.
    c.refresh_token = refresh_token.empty() ? data.refresh_token : refresh_token;
    c.expires_at = expires_at;
  });
  CredentialsTokenData now_held{"oauth_token", updated.access_token, updated.expires_at,
                                updated.refresh_token, updated};
  if (!written) {
    // The service has already rotated the tokens: losing them would log the user out. Keep them
    // for this run and say clearly that the file is stale.
    AuthWarnOnce("refresh-write-failed:" + path,
                 fmt::format("failed to write updated credentials: {}; the refreshed tokens are "
                             "used for this run only, run `kiv auth login` if later runs fail",
                             written.error().message()));
    std::lock_guard lock(state.unsaved_mu);
    state.unsaved = now_held;
  } else {
    std::lock_guard lock(state.unsaved_mu);
    // The file is current again. A leftover copy would keep hiding it, including tokens that a
    // later login writes there.
    state.unsaved.reset();
  }
  return token;
}

}  // namespace

base::Status CheckCredentialsFileSafety(const std::string& path) {
  struct stat st;
  // lstat describes the link itself; stat would follow it, and the symlink test below could not
  // match.
  if (::lstat(path.c_str(), &st) != 0) return base::Fail(base::PathError("lstat", path, errno));
  if (S_ISLNK(st.st_mode)) {
    return base::Fail(MarkLocalCredentialFailure(base::Error(
        fmt::format("credentials file {} is a symlink; refusing to read (point the profile's "
                    "credentials_path at the real file, or replace the link with the file itself)",
                    base::Quote(path)))));
  }
  // Any permission bit for group or other refuses the file: 0640 leaves 0040 under the mask and
  // fails, while 0600 and 0400 leave zero and pass.
  if ((st.st_mode & 0077) != 0) {
    return base::Fail(MarkLocalCredentialFailure(base::Error(fmt::format(
        "credentials file {} has unsafe permissions 0{:o}; refusing to read (must not be "
        "accessible by group or other; chmod 600 {})",
        base::Quote(path), st.st_mode & 0777, path))));
  }
  return {};
}

base::Result<CredentialsTokenData> ReadCredentialsFile(const std::string& path) {
  // Comes first, so that a refused file is not opened.
  KIV_RETURN_IF_ERROR(CheckCredentialsFileSafety(path));
  KIV_ASSIGN_OR_RETURN(auto text, base::ReadFile(path));
  KIV_ASSIGN_OR_RETURN(auto doc, ParseObject(text));
  CredentialsTokenData data;
  json::View root = doc.root();
  for (auto [key, field] : {std::pair{"type", &data.type},
                            {"access_token", &data.access_token},
                            {"refresh_token", &data.refresh_token}}) {
    KIV_RETURN_IF_ERROR(ReadString(root, key, *field));
  }
  KIV_RETURN_IF_ERROR(ReadInt(root, "expires_at", data.expires_at));
  // A decoding failure is not an error here: the members read above are enough to serve a token,
  // and `stored` keeps its default.
  if (auto stored = DecodeCredentials(text)) data.stored = std::move(*stored);
  return data;
}

// Returns the token if it can still be used, else nothing. No stored expiry means it does not
// expire. The margin itself is excluded: at epoch second 1000 an expiry of 1030 is refused and
// 1031 is accepted.
std::optional<AccessToken> FreshAccessToken(const CredentialsTokenData& data,
                                            Clock::time_point now) {
  if (data.access_token.empty()) return std::nullopt;
  if (!data.expires_at) return AccessToken{data.access_token, std::nullopt};
  Clock::time_point expiry = base::AddSaturating(
      Clock::time_point{}, base::SecondsToDuration(static_cast<double>(*data.expires_at)));
  // The clock is moved forward rather than the expiry subtracted: a stored expiry far in the
  // past saturates at the clock's lowest instant, and subtracting from it would overflow.
  if (expiry <= base::AddSaturating(now, kFreshFor)) return std::nullopt;
  return AccessToken{data.access_token, expiry};
}

base::Result<CredentialsResult> LoadUserOAuthProfile(const Config& profile,
                                                     const std::string& config_dir) {
  // The caller must have set `authentication`; it is dereferenced without a test.
  const AuthenticationInfo& auth = *profile.authentication;
  if (!auth.user_oauth)
    return base::Fail(Resolution("user_oauth config missing user_oauth sub-object"));
  const std::string path = auth.credentials_path;
  const std::string quoted = base::Quote(path);
  auto data = ReadCredentialsFile(path);
  if (!data) {
    return base::Fail(
        Resolution(fmt::format("failed to read credentials file {}", quoted), data.error()));
  }
  // Required even when a refresh token is there that could obtain a new one.
  if (data->access_token.empty()) {
    return base::Fail(
        Resolution(fmt::format("user_oauth credentials in {} missing access_token", quoted)));
  }
  CredentialsResult result;
  result.base_url = profile.base_url;
  result.workspace_id = profile.workspace_id;
  if (!auth.user_oauth->client_id.empty()) {
    if (data->refresh_token.empty()) {
      return base::Fail(Resolution(fmt::format(
          "user_oauth credentials in {} has client_id in config but missing refresh_token",
          quoted)));
    }
    // Shared rather than owned, because a std::function can be copied and all copies have to use
    // the same slot and the same unsaved tokens. The profile and paths are captured by value, so
    // the provider does not depend on the caller's objects.
    auto state = std::make_shared<RefreshState>();
    result.provider = [profile, config_dir, path, state](const base::Context& ctx,
                                                         const std::string& origin,
                                                         const HttpHandler& handler) {
      return Refresh(profile, config_dir, path, *state, ctx, origin, handler);
    };
    return result;
  }
  const std::string expired = fmt::format(
      "user_oauth credentials in {}: access_token is expired or missing and no refresh is "
      "available (client_id is empty)",
      quoted);
  // With no client_id nothing here can renew the token, so an expired one fails the load instead
  // of the first request.
  if (!FreshAccessToken(*data)) return base::Fail(Resolution(expired));
  result.provider = [path, quoted, expired](const base::Context&, const std::string&,
                                            const HttpHandler&) -> base::Result<AccessToken> {
    // Read at each call, so a token written by a new login is picked up without loading the
    // profile again.
    auto read = ReadCredentialsFile(path);
    if (!read)
      return base::Fail(
          base::Error::Wrap("failed to read credentials file " + quoted, read.error()));
    if (auto fresh = FreshAccessToken(*read)) return *fresh;
    return base::Fail(expired);
  };
  return result;
}

}  // namespace kiv::sdk::auth
