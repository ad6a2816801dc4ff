/*
 * Routes ordinary client requests through Amazon Bedrock. WithConfig settles the credentials and
 * base URL once, then installs a middleware that may retarget the URL and hands the request to
 * BedrockMiddleware. That one edits headers, lets Reshape rewrite the body and path, and
 * authenticates last, because a signature must cover the final URL and body. On the way back, a
 * successful event-stream reply has its body wrapped in SseTranslatingBody, which decodes one
 * message at a time as the reader asks for text. The configuration is captured by value, while
 * tokens and credentials are asked for on each request.
 */
#include "kiv/sdk/cloud/bedrock.h"

#include <fmt/format.h>

#include <cstring>

#include <kiv/base/ascii.h>
#include <kiv/base/sha256.h>
#include <kiv/http/url.h>
#include <kiv/json/base64.h>
#include <kiv/json/editor.h>
#include <kiv/json/scanner.h>
#include <kiv/json/writer.h>
#include <kiv/sdk/auth/json_fields.h>
#include <kiv/sdk/cloud/aws_auth.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/request_builder.h>

namespace kiv::sdk::cloud::bedrock {
namespace {

// Both the suffix that marks a model invocation and the part of the path that Reshape cuts off and
// replaces.
constexpr std::string_view kInvokeEndpoint = "/v1/messages";

// Parameters and case are dropped before comparing: "Text/HTML; charset=utf-8" becomes
// "text/html". Without a ';', find gives npos and substr keeps the whole value.
std::string MediaType(std::string_view content_type) {
  return base::AsciiLower(base::Trim(content_type.substr(0, content_type.find(';')), " \t\r\n"));
}

// A request without qualifiers, or whose "bedrock" qualifier is anything but the exact text
// "true", counts as plain.
bool IsBedrockQualified(const OutgoingRequest& r) {
  auto q = QualifiersOf(r);
  if (!q) return false;
  auto it = q->find("bedrock");
  return it != q->end() && it->second == "true";
}

// Returns the text quoted and escaped, ready to be spliced in as a JSON value.
std::string JsonString(std::string_view s) {
  std::string out;
  json::AppendString(out, s);
  return out;
}

// Tells an absent member from a present one, so Reshape can leave a value the caller put in the
// body alone. It parses a fresh copy on each call, so it sees the edits made so far.
bool HasMember(std::string_view body, std::string_view key) {
  return json::Document::Parse(std::string(body)).root().Get(key).exists();
}

// Rewrites the JSON body and path of one request; `version` is the header value taken away.
base::Status Reshape(OutgoingRequest& r, const std::string& version, bool plain) {
  // The edits below need the whole body as one string, so it is brought into memory first.
  KIV_RETURN_IF_ERROR(http::HoldBodyInMemory(r.http));
  std::string body = r.http.body;
  // A body that is not JSON skips every rewrite that depends on it and keeps its path.
  const bool is_json = json::Validate(body).has_value();
  // A version already in the body wins over the header's. `version` is empty for qualified
  // requests, so they gain no member here.
  if (is_json && !version.empty() && !HasMember(body, "quorvelid_version")) {
    KIV_ASSIGN_OR_RETURN(auto set, json::SetMember(body, "quorvelid_version", JsonString(version)));
    body = set;
  }
  // The beta header may occur several times, each value holding a comma-separated list. Values "a,
  // b" and "c" end up as one array, ["a","b","c"], in header order.
  if (plain && is_json && r.http.headers.Has("quorvelid-beta")) {
    std::vector<std::string> items;
    for (std::string_view value : r.http.headers.Values("quorvelid-beta")) {
      size_t start = 0;
      // The <= lets an empty tail take one last turn: for "a," start becomes 2, equal to the size,
      // the empty item is skipped, and start 3 ends the loop.
      while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        std::string item(base::Trim(value.substr(start, comma - start), " \t\r\n"));
        if (!item.empty()) items.push_back(item);
        start = comma + 1;
      }
    }
    // The header goes even if it held only blanks and commas; in that case no array is written.
    // The items are strings of their own, so they outlive it.
    r.http.headers.Del("quorvelid-beta");
    if (!items.empty()) {
      std::string array = "[";
      for (size_t i = 0; i < items.size(); ++i) array += (i ? "," : "") + JsonString(items[i]);
      array += "]";
      KIV_ASSIGN_OR_RETURN(auto set, json::SetMember(body, "quorvelid_beta", array));
      body = set;
    }
  }
  KIV_ASSIGN_OR_RETURN(auto url, http::Url::Parse(r.http.url));
  // The escaped form is used for matching and rebuilding, so percent-encoded characters in the
  // prefix stay encoded.
  const std::string escaped = url.EscapedPath();
  auto endpoint = MatchEndpoint(escaped);
  if (endpoint && is_json && r.http.method == "POST") {
    json::Document doc = json::Document::Parse(body);
    // Model and stream must be read before the loop below deletes them: in an invocation they are
    // expressed by the path, not the body. A model that is not a string counts as missing, and a
    // stream that is not a boolean as false.
    json::View model_view = doc.root().Get("model");
    std::string model = model_view.IsString() ? model_view.String() : "";
    bool stream = doc.root().Get("stream").Bool().value_or(false);
    for (std::string_view key : {"model", "stream"}) {
      KIV_ASSIGN_OR_RETURN(auto deleted, json::DeleteMember(body, key));
      body = deleted;
    }
    // A profile named in the body takes precedence; the header is removed in either case.
    if (std::string profile(r.http.headers.Get("quorvelid-user-profile-id")); !profile.empty()) {
      if (!HasMember(body, "user_profile_id")) {
        KIV_ASSIGN_OR_RETURN(auto set,
                             json::SetMember(body, "user_profile_id", JsonString(profile)));
        body = set;
      }
      r.http.headers.Del("quorvelid-user-profile-id");
    }
    if (model.empty()) return base::Fail("bedrock: missing required model parameter");
    // The model is escaped as a single path segment, so a '/' inside an identifier cannot split
    // the path.
    std::string segment = "/model/" + EscapePathSegment(model) + "/" +
                          (stream ? "invoke-with-response-stream" : "invoke");
    if (auto valid = ValidateRequestPath(segment); !valid) {
      return base::Fail(base::Error::Wrap("bedrock", valid.error()));
    }
    // Only the matched suffix is replaced, so a base URL's own prefix survives:
    // "/proxy/v1/messages" has 18 characters, less 12 leaves "/proxy", giving
    // "/proxy/model/<model>/invoke".
    std::string new_path = escaped.substr(0, escaped.size() - endpoint->size()) + segment;
    KIV_RETURN_IF_ERROR(url.SetPath(new_path));
    r.http.url = url.String();
  }
  // Stored for every request that gets this far, since the version and beta edits also apply to
  // paths that are not invocations.
  r.http.body = std::move(body);
  return {};
}

}  // namespace

std::string RuntimeBaseURL(const std::string& region) {
  return "https://bedrock-runtime." + region + ".amazonaws.com";
}
std::string RegionalHost(const std::string& region) {
  return "bedrock." + region + ".amazonaws.com";
}

// Matches by suffix, so a path prefix is allowed, but "/v1/messages/count_tokens" does not match.
std::optional<std::string> MatchEndpoint(std::string_view escaped_path) {
  if (escaped_path.ends_with(kInvokeEndpoint)) return std::string(kInvokeEndpoint);
  return std::nullopt;
}

BearerTokenProvider NewStaticBearerTokenProvider(std::string token) {
  return [token](const base::Context&) -> base::Result<std::string> { return token; };
}

// The environment's token replaces any configured provider. Otherwise, when both credentials and a
// provider are present, the provider is cleared unless "httpBearerAuth" is the first preference;
// later entries are not looked at. BedrockMiddleware then only has to test bearer_token.
AwsConfig ResolveAuth(AwsConfig config, const base::Environment& env) {
  if (std::string token = env.Value("AWS_BEARER_TOKEN_BEDROCK"); !token.empty()) {
    config.bearer_token = NewStaticBearerTokenProvider(token);
    return config;
  }
  const bool prefers_bearer = !config.auth_scheme_preference.empty() &&
                              config.auth_scheme_preference.front() == "httpBearerAuth" &&
                              static_cast<bool>(config.bearer_token);
  if (config.credentials && !prefers_bearer) config.bearer_token = nullptr;
  return config;
}

// The config must hold a bearer provider or credentials, as the signing branch dereferences
// credentials; WithConfig turns a config with neither into an error before this runs.
Middleware BedrockMiddleware(AwsConfig config) {
  return [config](OutgoingRequest& r, const MiddlewareNext& next) -> base::Result<http::Response> {
    KIV_ASSIGN_OR_RETURN(auto url, http::Url::Parse(r.http.url));
    if (url.path.find("/v1/user_profiles") != std::string::npos) {
      return base::Fail(
          "bedrock: Amazon Bedrock does not serve the User Profiles API; manage user profiles "
          "with a first-party client");
    }
    if (url.path.find("/v1/organizations/") != std::string::npos) {
      return base::Fail(
          "bedrock: Amazon Bedrock does not serve the Admin API; manage your organization with a "
          "first-party client");
    }
    // Qualified requests keep their version and beta headers as they are; only plain ones have
    // them moved.
    const bool plain = !IsBedrockQualified(r);
    std::string version;
    if (plain) {
      version = std::string(r.http.headers.Get("quorvelid-version"));
      r.http.headers.Del("quorvelid-version");
    }
    if (r.http.has_body) {
      KIV_RETURN_IF_ERROR(Reshape(r, version, plain));
    }

    if (config.bearer_token) {
      KIV_ASSIGN_OR_RETURN(auto token, config.bearer_token(r.context));
      r.http.headers.Set("Authorization", "Bearer " + token);
    } else {
      // Signing comes after all edits to the body, path and headers above; a change made later
      // would no longer match the signature. A request without a body is signed with the hash of
      // the empty string.
      KIV_ASSIGN_OR_RETURN(auto credentials, config.credentials->Retrieve(r.context));
      KIV_RETURN_IF_ERROR(http::HoldBodyInMemory(r.http));
      const std::string hash = base::HexLower(base::Sha256Of(r.http.has_body ? r.http.body : ""));
      KIV_RETURN_IF_ERROR(SignHTTP(r.http, hash, "bedrock", credentials, config.region,
                                   std::chrono::system_clock::now()));
    }

    auto response = next(r);
    if (!response) return response;
    // Error replies pass through with their body unchanged, as do successful ones of another media
    // type.
    if (response->status < 400 &&
        MediaType(response->headers.Get("Content-Type")) == "application/vnd.amazon.eventstream") {
      // The translated text differs in type and length from what the service sent, so both headers
      // are corrected along with the body.
      response->body = std::make_unique<SseTranslatingBody>(std::move(response->body));
      response->headers.Set("Content-Type", "text/event-stream");
      response->headers.Del("Content-Length");
    }
    return response;
  };
}

RequestOption WithConfig(AwsConfig config) {
  // The library's edge: a program that builds its route this way gets the process's variables.
  return WithConfig(std::move(config), base::Environment::FromProcess());
}

RequestOption WithConfig(AwsConfig input, const base::Environment& env) {
  AwsConfig config = ResolveAuth(std::move(input), env);
  // An option is returned, not a result, so the missing-credentials error is stored here and
  // raised when the routing option is applied.
  std::optional<base::Error> kept;
  if (!config.credentials && !config.bearer_token)
    kept = base::Error("expected AWS credentials to be set");
  Middleware bedrock = BedrockMiddleware(config);
  const std::string override_url = env.Value("QUORVELID_BEDROCK_BASE_URL");
  const std::string region = config.region;

  RequestOption telemetry = RequestOption::FromFunc([](RequestConfig& c) -> base::Status {
    c.open_telemetry.provider_name = "aws.bedrock";
    c.open_telemetry.platform = "bedrock";
    return {};
  });
  RequestOption routing = RequestOption::FromFunc([kept, bedrock, override_url,
                                                   region](RequestConfig& c) -> base::Status {
    if (kept) return base::Fail(*kept);
    KIV_RETURN_IF_ERROR(
        option::WithBaseURL(override_url.empty() ? RuntimeBaseURL(region) : override_url).Apply(c));
    // Remembers the base URL as it reads right after being set, so the middleware can tell whether
    // a later option replaced it.
    const std::string noted = c.base_url ? c.base_url->String() : "";
    c.middlewares.push_back([bedrock, override_url, region, noted](
                                OutgoingRequest& r,
                                const MiddlewareNext& next) -> base::Result<http::Response> {
      const bool unchanged =
          r.config != nullptr && r.config->base_url && r.config->base_url->String() == noted;
      if (override_url.empty() && unchanged && IsBedrockQualified(r)) {
        KIV_ASSIGN_OR_RETURN(auto url, http::Url::Parse(r.http.url));
        std::string target = "https://" + RegionalHost(region) + "/quorvelid" + url.EscapedPath();
        if (!url.raw_query.empty()) target += "?" + url.raw_query;
        KIV_ASSIGN_OR_RETURN(auto parsed, http::Url::Parse(target));
        r.http.url = parsed.String();
      }
      return bedrock(r, next);
    });
    return {};
  });
  return Join({WithoutEnvironmentDefaults(), telemetry, WithoutMessageThreads(), routing});
}

// Decodes only when the buffer is used up, and loops because some messages produce no text;
// returning 0 for those would read as the end of the body. An error or the end is remembered, so
// later reads report the same.
base::Result<size_t> SseTranslatingBody::Read(char* buf, size_t len) {
  while (offset_ >= buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
    if (error_) return base::Fail(*error_);
    if (ended_) return size_t{0};
    auto message = decoder_.Next();
    if (!message) {
      // EndOfStream means the body ended between messages. A body cut off inside a message arrives
      // as another error and fails the read.
      if (message.error().Is<EndOfStream>()) {
        ended_ = true;
      } else {
        error_ = message.error();
      }
      continue;
    }
    Translate(*message);
  }
  size_t n = std::min(len, buffer_.size() - offset_);
  std::memcpy(buf, buffer_.data() + offset_, n);
  offset_ += n;
  return n;
}

// Called with an empty buffer; a message either adds one event, sets error_ to make Read fail, or
// is ignored. Ignored are events other than "chunk" and unknown message types.
void SseTranslatingBody::Translate(const EventStreamMessage& m) {
  auto missing = [&](std::string_view name) {
    error_ = base::Error(fmt::format("{} event header not present", name));
  };
  auto type = m.Header(":message-type");
  if (!type) return missing(":message-type");
  if (*type == "event") {
    auto event_type = m.Header(":event-type");
    if (!event_type) return missing(":event-type");
    if (*event_type != "chunk") return;
    auto doc = auth::ParseObject(m.payload);
    if (!doc) {
      error_ = doc.error();
      return;
    }
    std::string encoded;
    if (auto s = auth::ReadString(doc->root(), "bytes", encoded); !s) {
      error_ = s.error();
      return;
    }
    // A chunk's payload is a JSON object whose "bytes" member holds the real event as base64 JSON.
    // The decoded text is passed on as it is, and its "type" names the server-sent event.
    auto decoded = json::Base64Decode(encoded);
    if (!decoded) {
      error_ = base::Error("illegal base64 data in chunk payload");
      return;
    }
    json::Document event = json::Document::Parse(*decoded);
    json::View name = event.root().Get("type");
    Emit(name.IsString() ? name.String() : "", *decoded);
  } else if (*type == "error") {
    EmitError(m.Header(":error-code").value_or("UnknownError"),
              m.Header(":error-message").value_or("UnknownError"));
  } else if (*type == "exception") {
    auto exception_type = m.Header(":exception-type");
    if (!exception_type) return missing(":exception-type");
    std::string code, type_field, message;
    std::optional<base::Error> failure;
    if (base::Trim(m.payload, " \t\r\n").empty()) {
      // An empty payload is a bare end of input, which counts as nothing decoded.
    } else if (auto doc = auth::ParseObject(m.payload)) {
      auto s = auth::ReadString(doc->root(), "Code", code);
      if (s) s = auth::ReadString(doc->root(), "__type", type_field);
      if (s) s = auth::ReadString(doc->root(), "Message", message);
      if (!s) failure = s.error();
    } else {
      failure = doc.error();
    }
    if (failure) {
      error_ = base::Error::WithCause(
          fmt::format("received exception {}: parsing exception payload failed: {}",
                      *exception_type, failure->message()),
          *failure);
      return;
    }
    // The header's type is preferred, then "Code", then "__type": an empty header with Code
    // "Throttled" reports "Throttled".
    std::string chosen = !exception_type->empty() ? *exception_type
                         : !code.empty()          ? code
                         : !type_field.empty()    ? type_field
                                                  : "UnknownError";
    EmitError(chosen, message.empty() ? "UnknownError" : message);
  }
}

// Each line of the data needs its own "data: " prefix, since a bare newline would end the field:
// "a\nb" becomes two data lines. The closing blank line is what makes a reader dispatch the event.
void SseTranslatingBody::Emit(std::string_view event, std::string_view data) {
  buffer_ += "event: ";
  buffer_ += event;
  buffer_ += '\n';
  size_t start = 0;
  while (true) {
    size_t nl = data.find('\n', start);
    buffer_ += "data: ";
    buffer_ +=
        data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    buffer_ += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  buffer_ += '\n';
}

// Service errors travel as an event in the stream, so Read itself succeeds; error_ is for messages
// that cannot be interpreted.
void SseTranslatingBody::EmitError(std::string_view type, std::string_view message) {
  std::string payload = "{\"type\":\"error\",\"error\":{\"type\":" + JsonString(type) +
                        ",\"message\":" + JsonString(message) + "}}";
  Emit("error", payload);
}

}  // namespace kiv::sdk::cloud::bedrock
