/*
 * Obtains Google access tokens for external accounts and from the metadata server, and holds the
 * impersonation call that other sources share. For an external account, ReadSubjectSource checks
 * the file's credential_source once; each Token call then gets a fresh subject token, exchanges it
 * at token_url and, if an impersonation URL is set, trades the result through GenerateAccessToken.
 * The subject token is read from a file, fetched from a URL or built as a signed AWS request.
 * MetadataServerCredentials probes the network before it builds a source, while
 * ExternalAccountCredentials only reads the file's members.
 */
#include "kiv/sdk/cloud/google_external.h"

#include <fmt/format.h>

#include <chrono>

#include <kiv/base/ascii.h>
#include <kiv/base/duration.h>
#include <kiv/base/files.h>
#include <kiv/base/quote.h>
#include <kiv/base/sha256.h>
#include <kiv/base/time.h>
#include <kiv/http/url.h>
#include <kiv/json/writer.h>
#include <kiv/sdk/auth/json_fields.h>
#include <kiv/sdk/auth/token_endpoint.h>
#include <kiv/sdk/cloud/credential_fetch.h>
#include <kiv/sdk/cloud/sigv4.h>
#include <kiv/sdk/credential.h>

namespace kiv::sdk::cloud::google {
namespace {

using Clock = std::chrono::system_clock;

// Applies to each request, not to a whole Token call: an AWS subject with nothing in the
// environment makes up to four requests, so it can wait about 120 seconds.
constexpr std::chrono::seconds kSubjectTimeout{30};
constexpr std::chrono::milliseconds kMetadataProbeTimeout{500};
constexpr std::chrono::seconds kMetadataTimeout{10};

// Returns a complete JSON string literal, quotes included. The JSON bodies here are joined by
// hand, so a value from a file or a caller must pass through this to be escaped.
std::string Quoted(std::string_view s) {
  std::string out;
  json::AppendString(out, s, /*escape_html=*/false);
  return out;
}

// Where the subject token of a federation file comes from.
struct SubjectSource {
  // Used when aws is false. If both are set, SubjectToken reads the file.
  std::string file, url;
  std::vector<std::pair<std::string, std::string>> headers;
  // field_name matters for the "json" format alone, where ReadSubjectSource insists on it.
  std::string format_type = "text", field_name;
  // The AWS form.
  bool aws = false;
  // After ReadSubjectSource, verification_url is set for an AWS source; the other three may be
  // empty, which is an error only if AwsSideOf turns out to need region_url or aws_url.
  std::string region_url, aws_url, verification_url, imdsv2_url;
};

// Extracts the token from what a file or URL held. The where argument serves the error messages,
// which name the place and leave the token's text out.
base::Result<std::string> FormatSubject(const SubjectSource& s, std::string text,
                                        const std::string& where) {
  if (s.format_type == "json") {
    auto doc = auth::ParseObject(text);
    // Text that is not a JSON object, a missing member and an empty one all end in the same error.
    std::string token = doc ? Field(doc->root(), s.field_name) : "";
    if (token.empty()) {
      return base::Fail(fmt::format("google: the subject token at {} has no {} member", where,
                                    base::Quote(s.field_name)));
    }
    return token;
  }
  // Token files often end in a newline, which must not become part of the subject token.
  text = std::string(base::TrimSpace(text));
  if (text.empty())
    return base::Fail(fmt::format("google: the subject token at {} is empty", where));
  return text;
}

// The keys, region and session token an AWS-sourced subject is signed with.
struct AwsSide {
  AwsCredentials keys;
  std::string region;
};

// Sends the IMDSv2 header only if there is a session token; an empty one makes a plain IMDSv1
// request. The body is returned untrimmed, so callers strip it.
base::Result<std::string> AwsMetadataGet(const base::Context& ctx, const std::string& url,
                                         const std::string& session) {
  http::Request r = CredentialRequest("GET", url);
  if (!session.empty()) r.headers.Set("X-aws-ec2-metadata-token", session);
  const std::string what = fmt::format("google: GET {}", url);
  auto reply = FetchCredentialReply(ctx, r, kSubjectTimeout, what);
  if (!reply) return base::Fail(CredentialFetchError(what, reply.error()));
  if (reply->status != 200)
    return base::Fail(fmt::format("google: GET {} answered {}", url, reply->status));
  return reply->body;
}

// Takes the region and keys from the environment first and asks the metadata service for what is
// lacking. The two are decided separately: a region from AWS_REGION can go with keys from the
// instance's role.
base::Result<AwsSide> AwsSideOf(const base::Context& ctx, const SubjectSource& s,
                                const base::Environment& env) {
  AwsSide out;
  out.region = env.Value("AWS_REGION");
  if (out.region.empty()) out.region = env.Value("AWS_DEFAULT_REGION");
  out.keys = {env.Value("AWS_ACCESS_KEY_ID"), env.Value("AWS_SECRET_ACCESS_KEY"),
              env.Value("AWS_SESSION_TOKEN")};
  // The key id and secret count as a pair. If either is missing, the role's whole set replaces all
  // three values below, so half an environment pair is not mixed with a role's secret.
  const bool need_keys = out.keys.access_key_id.empty() || out.keys.secret_access_key.empty();
  if (!out.region.empty() && !need_keys) return out;
  std::string session;
  // One session token serves the up to three GETs that follow; 300 seconds is the lifetime asked
  // for it.
  if (!s.imdsv2_url.empty()) {
    http::Request put = CredentialRequest("PUT", s.imdsv2_url);
    put.headers.Set("X-aws-ec2-metadata-token-ttl-seconds", "300");
    auto reply =
        FetchCredentialReply(ctx, put, kSubjectTimeout, "google: the IMDSv2 session token");
    if (!reply || reply->status != 200) {
      return base::Fail("google: no IMDSv2 session token from the AWS metadata service");
    }
    session = base::TrimSpace(reply->body);
  }
  if (out.region.empty()) {
    if (s.region_url.empty()) return base::Fail("google: no AWS region (set AWS_REGION)");
    KIV_ASSIGN_OR_RETURN(auto zone, AwsMetadataGet(ctx, s.region_url, session));
    std::string z(base::TrimSpace(zone));
    // Without this check an empty reply would make size() - 1 wrap around, and a one-letter reply
    // would give an empty region.
    if (z.size() < 2) return base::Fail("google: the AWS metadata service named no zone");
    // For example, "us-east-1a" gives "us-east-1".
    out.region = z.substr(0, z.size() - 1);  // the zone less its letter
  }
  if (need_keys) {
    if (s.aws_url.empty()) return base::Fail("google: no AWS credentials (set AWS_ACCESS_KEY_ID)");
    // This address lists role names, and the first line is taken. With no newline, find returns
    // npos and substr keeps the whole reply. The role's keys are then read one path segment
    // further down.
    KIV_ASSIGN_OR_RETURN(auto role, AwsMetadataGet(ctx, s.aws_url, session));
    std::string name(base::TrimSpace(role.substr(0, role.find('\n'))));
    KIV_ASSIGN_OR_RETURN(
        auto keys,
        AwsMetadataGet(ctx, s.aws_url + (s.aws_url.ends_with('/') ? "" : "/") + name, session));
    auto doc = auth::ParseObject(keys);
    if (!doc) return base::Fail("google: the AWS role credentials are not JSON");
    out.keys = {Field(doc->root(), "AccessKeyId"), Field(doc->root(), "SecretAccessKey"),
                Field(doc->root(), "Token")};
    if (out.keys.access_key_id.empty() || out.keys.secret_access_key.empty()) {
      return base::Fail("google: the AWS role credentials lack AccessKeyId or SecretAccessKey");
    }
  }
  return out;
}

// A GetCallerIdentity request signed for the audience, serialised: Google's STS replays it to
// AWS to learn who the caller is. It is never sent from here.
base::Result<std::string> AwsSubject(const base::Context& ctx, const SubjectSource& s,
                                     const std::string& audience, const base::Environment& env) {
  KIV_ASSIGN_OR_RETURN(auto side, AwsSideOf(ctx, s, env));
  std::string url = s.verification_url;
  // The placeholder "{region}" is 8 characters long; its first occurrence is replaced, so
  // "sts.{region}" becomes "sts.us-east-1".
  if (size_t at = url.find("{region}"); at != std::string::npos) url.replace(at, 8, side.region);
  // The query must be complete before signing, because the signature covers it.
  if (url.find("Action=") == std::string::npos) {
    url += (url.find('?') == std::string::npos ? "?" : "&");
    url += "Action=GetCallerIdentity&Version=2011-06-15";
  }
  http::Request r = CredentialRequest("POST", url);
  // Set before SignV4 so that it is there to be signed; this ties the request to one audience.
  r.headers.Set("x-goog-cloud-target-resource", audience);
  // The payload hash is that of an empty body and must agree with the "body" member written below.
  // If one changes alone, AWS will refuse the replayed request.
  KIV_RETURN_IF_ERROR(
      SignV4(r, side.keys, base::HexLower(base::Sha256Of("")), "sts", side.region, Clock::now()));
  auto parsed = http::Url::Parse(url);
  std::string headers;
  // Adds one key/value object to the array, with a comma before each entry after the first.
  auto add = [&](std::string_view key, std::string_view value) {
    headers += headers.empty() ? "" : ",";
    headers += "{\"key\":" + Quoted(key) + ",\"value\":" + Quoted(value) + "}";
  };
  // The list has to carry the headers the signature covers, with the values that were signed,
  // since the replayed request is built from it.
  add("Authorization", r.headers.Get("Authorization"));
  add("host", parsed ? parsed->host : "");
  add("x-amz-date", r.headers.Get("X-Amz-Date"));
  add("x-goog-cloud-target-resource", audience);
  // Long-term keys have no session token, and then the header is left out instead of being sent
  // empty.
  if (!side.keys.session_token.empty()) add("x-amz-security-token", side.keys.session_token);
  std::string json = "{\"url\":" + Quoted(url) + ",\"method\":\"POST\",\"headers\":[" + headers +
                     "],\"body\":\"\"}";
  // Google's STS expects this JSON percent-encoded as the token itself. The form encoding done
  // when the token is posted is a second layer, so this one is not redundant.
  return http::QueryEscape(json);
}

// An AWS-sourced subject is signed with the keys and region of `env`.
base::Result<std::string> SubjectToken(const base::Context& ctx, const SubjectSource& s,
                                       const std::string& audience, const base::Environment& env) {
  // The order is AWS, then file, then URL. The source is read again on each call, so a token file
  // that has been rotated is picked up by the next Token.
  if (s.aws) return AwsSubject(ctx, s, audience, env);
  if (!s.file.empty()) {
    auto text = base::ReadFile(s.file);
    if (!text) {
      return base::Fail(base::Error::Wrap(
          fmt::format("google: cannot read the subject token file {}", s.file), text.error()));
    }
    return FormatSubject(s, std::move(*text), s.file);
  }
  // ReadSubjectSource refuses a source with neither file nor url, so s.url is not empty here.
  http::Request r = CredentialRequest("GET", s.url);
  for (const auto& [k, v] : s.headers) r.headers.Set(k, v);
  auto reply = FetchCredentialReply(ctx, r, kSubjectTimeout,
                                    fmt::format("google: the subject token from {}", s.url));
  if (!reply) {
    return base::Fail(CredentialFetchError(
        fmt::format("google: cannot fetch the subject token from {}", s.url), reply.error()));
  }
  if (reply->status != 200) {
    return base::Fail(
        fmt::format("google: the subject token URL {} answered {}", s.url, reply->status));
  }
  return FormatSubject(s, std::move(reply->body), s.url);
}

bool IsAwsMetadataHost(std::string_view url) {
  auto parsed = http::Url::Parse(url);
  if (!parsed) return false;
  std::string host = parsed->Hostname();
  return host == "169.254.169.254" || host == "fd00:ec2::254";
}

// Checks everything up front so that SubjectToken can rely on it: an AWS source has a
// verification_url, other sources have a file or a url, and a "json" format has a field_name.
base::Result<SubjectSource> ReadSubjectSource(json::View source) {
  SubjectSource s;
  if (!source.IsObject()) return base::Fail("google: external_account lacks credential_source");
  // A non-empty environment_id selects the AWS form, in which "url" means the address of the role
  // credentials and not that of a subject token.
  if (std::string env = Field(source, "environment_id"); !env.empty()) {
    if (env != "aws1") {
      return base::Fail(
          fmt::format("google: unsupported credential_source environment_id {}", base::Quote(env)));
    }
    s.aws = true;
    s.region_url = Field(source, "region_url");
    s.aws_url = Field(source, "url");
    s.verification_url = Field(source, "regional_cred_verification_url");
    s.imdsv2_url = Field(source, "imdsv2_session_token_url");
    if (s.verification_url.empty()) {
      return base::Fail("google: the AWS credential_source lacks regional_cred_verification_url");
    }
    // Empty URLs pass, because the environment may supply the values instead. verification_url is
    // left out of the list: it is written into the subject token and not called from here.
    for (const std::string* u : {&s.region_url, &s.aws_url, &s.imdsv2_url}) {
      // These calls reach the AWS metadata service and nothing else.
      if (!u->empty() && !IsAwsMetadataHost(*u)) {
        return base::Fail(fmt::format(
            "google: the AWS credential_source URL {} is not on 169.254.169.254 or fd00:ec2::254",
            base::Quote(*u)));
      }
    }
    return s;
  }
  s.file = Field(source, "file");
  s.url = Field(source, "url");
  if (s.file.empty() && s.url.empty()) {
    // Looked at only to give a clearer error; a source that also names a file or url does not get
    // this far.
    if (auth::Member(source, "executable").exists()) {
      return base::Fail("google: executable-sourced credentials are not supported");
    }
    return base::Fail("google: credential_source names no file, url or AWS environment");
  }
  for (json::View h : auth::Member(source, "headers")) s.headers.emplace_back(h.key(), h.String());
  json::View format = auth::Member(source, "format");
  // With no format given, the default "text" stands.
  if (std::string type = Field(format, "type"); !type.empty()) s.format_type = type;
  if (s.format_type != "text" && s.format_type != "json") {
    return base::Fail(
        fmt::format("google: unsupported credential_source format {}", base::Quote(s.format_type)));
  }
  s.field_name = Field(format, "subject_token_field_name");
  if (s.format_type == "json" && s.field_name.empty()) {
    return base::Fail("google: a json credential_source format needs subject_token_field_name");
  }
  return s;
}

// Runs the token exchange, plus impersonation if configured. ExternalAccountCredentials fills the
// fields before it hands the source out, and Token does not change them.
class ExternalAccountSource : public TokenSource {
 public:
  std::string audience, subject_token_type, token_url, impersonation_url, user_project, scope;
  // Seconds, used for the impersonated token alone; the exchange request does not mention it.
  int64_t lifetime = 3600;
  SubjectSource subject;
  base::Environment env;  // the AWS variables of an AWS-sourced subject

  base::Result<OAuthToken> Token(const base::Context& ctx) override {
    KIV_ASSIGN_OR_RETURN(auto token, SubjectToken(ctx, subject, audience, env));
    http::Values form;
    form.Set("grant_type", "urn:ietf:params:oauth:grant-type:token-exchange");
    form.Set("audience", audience);
    // With impersonation the exchanged token only has to call the impersonation endpoint, so it
    // asks for cloud-platform, and the caller's scope goes to GenerateAccessToken instead.
    form.Set("scope", impersonation_url.empty() ? scope : std::string(kCloudPlatformScope));
    form.Set("requested_token_type", "urn:ietf:params:oauth:token-type:access_token");
    form.Set("subject_token", token);
    form.Set("subject_token_type", subject_token_type);
    // Workforce users bill the pool's project unless a service account is impersonated.
    if (!user_project.empty() && impersonation_url.empty()) {
      form.Set("options", "{\"userProject\":" + Quoted(user_project) + "}");
    }
    auto exchanged = PostTokenForm(ctx, token_url, form);
    if (!exchanged) return exchanged;
    if (impersonation_url.empty()) return exchanged;
    // The empty braces are the delegates: an external account file's chain is not read here.
    return GenerateAccessToken(ctx, impersonation_url, exchanged->access_token, {}, scope,
                               lifetime);
  }
};

// Asks the metadata server for the default service account's token on each call, over plain HTTP,
// as that server is reached inside the platform's own network.
class MetadataSource : public TokenSource {
 public:
  std::string host, scope;

  base::Result<OAuthToken> Token(const base::Context& ctx) override {
    http::Values query;
    query.Set("scopes", scope);
    http::Request r = CredentialRequest(
        "GET", "http://" + host + "/computeMetadata/v1/instance/service-accounts/default/token?" +
                   query.Encode());
    // The metadata server refuses requests that lack this header.
    r.headers.Set("Metadata-Flavor", "Google");
    auto reply =
        FetchCredentialReply(ctx, r, kMetadataTimeout, "google: the metadata server's token");
    if (!reply) {
      return base::Fail(
          CredentialFetchError("google: cannot reach the metadata server", reply.error()));
    }
    if (reply->status != 200) {
      return base::Fail(
          fmt::format("google: the metadata server's token request answered {}", reply->status));
    }
    auto doc = auth::ParseObject(reply->body);
    OAuthToken token;
    std::optional<int64_t> expires_in;
    // The status carries through the reads: after one failure the later ones are skipped, so doc
    // is dereferenced only if it parsed.
    base::Status s = doc ? base::Status{} : base::Status(base::Fail("not JSON"));
    if (s) s = auth::ReadString(doc->root(), "access_token", token.access_token);
    if (s) s = auth::ReadString(doc->root(), "token_type", token.token_type);
    if (s) s = auth::ReadInt(doc->root(), "expires_in", expires_in);
    if (!s || token.access_token.empty()) {
      return base::Fail("google: the metadata server sent an invalid token reply");
    }
    // An absent, zero or negative expires_in leaves the expiry as it was, and the token is still
    // returned.
    if (expires_in && *expires_in > 0) token.expiry = ExpiryAfter(*expires_in);
    return token;
  }
};

}  // namespace

// Posts source_token as a bearer to an impersonation URL and returns the token issued for the
// target service account. ImpersonatedSource and ExternalAccountSource both finish with this call.
base::Result<OAuthToken> GenerateAccessToken(const base::Context& ctx, const std::string& url,
                                             const std::string& source_token,
                                             const std::vector<std::string>& delegates,
                                             std::string_view scope, int64_t lifetime_seconds) {
  // Comes before the request is built, so the source token is not sent to an endpoint that fails
  // the check. The failure is marked local because nothing has gone out yet.
  if (auto s = auth::RequireSecureTokenEndpoint(url); !s) {
    return base::Fail(MarkLocalCredentialFailure(s.error()));
  }
  std::string body = "{\"delegates\":[";
  for (size_t i = 0; i < delegates.size(); ++i) {
    // A bare account gets the wildcard project, so "robot" becomes
    // "projects/-/serviceAccounts/robot"; a full resource name is kept as it is.
    std::string d = delegates[i].starts_with("projects/")
                        ? delegates[i]
                        : "projects/-/serviceAccounts/" + delegates[i];
    body += (i ? "," : "") + Quoted(d);
  }
  // The lifetime is a duration string, so 3600 is sent as "3600s".
  body += "],\"scope\":[" + Quoted(scope) +
          "],\"lifetime\":" + Quoted(std::to_string(lifetime_seconds) + "s") + "}";
  http::Request r = CredentialRequest("POST", url, std::move(body));
  r.headers.Set("Content-Type", "application/json");
  r.headers.Set("Authorization", "Bearer " + source_token);
  auto reply = FetchCredentialReply(ctx, r, auth::kTokenRequestTimeout,
                                    "google: impersonation through " + url);
  if (!reply) {
    return base::Fail(
        CredentialFetchError("google: impersonation: cannot reach " + url, reply.error()));
  }
  // Parsed before the status is checked because an error reply may carry a message in its JSON. If
  // it does not parse, the error shows the status alone.
  auto doc = auth::ParseObject(reply->body);
  if (reply->status != 200) {
    std::string message = doc ? Field(auth::Member(doc->root(), "error"), "message") : "";
    return base::Fail(fmt::format("google: impersonation through {}: status {}{}", url,
                                  reply->status, message.empty() ? "" : ": " + message));
  }
  OAuthToken token;
  std::string expire_time;
  if (doc) {
    token.access_token = Field(doc->root(), "accessToken");
    expire_time = Field(doc->root(), "expireTime");
  }
  if (token.access_token.empty())
    return base::Fail("google: impersonation: the reply holds no accessToken");
  // An expireTime that is missing or malformed does not fail the call; the token is returned with
  // its expiry unset.
  if (auto t = base::ParseTime(base::kRfc3339Layout, expire_time)) {
    // Years past 2262 are beyond the clock: they saturate rather than wrap into the past.
    token.expiry = base::AddSaturating(
        Clock::time_point{}, base::SecondsToDuration(static_cast<double>(t->UnixSeconds())));
  }
  return token;
}

base::Result<DefaultCredentials> ExternalAccountCredentials(json::View file, std::string_view scope,
                                                            const base::Environment& env) {
  auto source = std::make_shared<ExternalAccountSource>();
  source->env = env;
  source->audience = Field(file, "audience");
  source->subject_token_type = Field(file, "subject_token_type");
  source->token_url = Field(file, "token_url");
  source->impersonation_url = Field(file, "service_account_impersonation_url");
  source->user_project = Field(file, "workforce_pool_user_project");
  source->scope = std::string(scope);
  // token_url has no default, unlike the token_uri of the other file types.
  if (source->audience.empty() || source->subject_token_type.empty() || source->token_url.empty()) {
    return base::Fail(
        "google: external_account credentials need audience, subject_token_type "
        "and token_url");
  }
  // Optional, so a failed read is ignored and the 3600 default remains.
  std::optional<int64_t> lifetime;
  (void)auth::ReadInt(auth::Member(file, "service_account_impersonation"), "token_lifetime_seconds",
                      lifetime);
  if (lifetime) source->lifetime = *lifetime;
  KIV_ASSIGN_OR_RETURN(auto subject, ReadSubjectSource(auth::Member(file, "credential_source")));
  source->subject = std::move(subject);
  DefaultCredentials out;
  out.project_id = Field(file, "quota_project_id");
  if (out.project_id.empty()) out.project_id = source->user_project;
  out.token_source = std::move(source);
  return out;
}

// Confirms that a metadata server exists before making a source for it. Its error has no "google:"
// prefix because FindDefaultCredentials places the text inside its own sentence.
base::Result<DefaultCredentials> MetadataServerCredentials(std::string_view scope,
                                                           const base::Environment& env) {
  std::string host = env.Value("GCE_METADATA_HOST");
  const bool named = !host.empty();
  if (!named) host = "metadata.google.internal";
  // No caller's context reaches this function, so the timeouts below are what bound its requests.
  const base::Context ctx = base::Context::Background();
  auto get = [&](const std::string& path, std::chrono::milliseconds timeout) {
    http::Request r = CredentialRequest("GET", "http://" + host + path);
    r.headers.Set("Metadata-Flavor", "Google");
    return FetchCredentialReply(ctx, r, timeout, "google: the metadata server's " + path);
  };
  // A machine without a metadata server must not hold a command up; a server named outright is
  // expected to be there and gets the ordinary time.
  bool found = false;
  // An assumed host gets two tries of 500 ms, about one second in all; one named by
  // GCE_METADATA_HOST gets a single try of 10 seconds.
  for (int attempt = 0; attempt < (named ? 1 : 2) && !found; ++attempt) {
    auto probe =
        get("/", named ? std::chrono::milliseconds(kMetadataTimeout) : kMetadataProbeTimeout);
    // The reply must carry the header back. A different server that happens to answer at this name
    // is thereby turned down, whatever its status.
    found = probe && probe->headers.Get("Metadata-Flavor") == "Google";
  }
  if (!found) {
    return base::Fail(fmt::format("no metadata server answered at {}", host));
  }
  auto source = std::make_shared<MetadataSource>();
  source->host = host;
  source->scope = std::string(scope);
  DefaultCredentials out;
  out.token_source = std::move(source);
  // The project is a convenience: if this request fails, project_id stays empty and the
  // credentials are still returned.
  if (auto project = get("/computeMetadata/v1/project/project-id", kMetadataTimeout);
      project && project->status == 200) {
    out.project_id = base::TrimSpace(project->body);
  }
  return out;
}

}  // namespace kiv::sdk::cloud::google
