/*
 * Builds the record for one API call and later makes it ready to send. NewRequestConfig checks the
 * path, runs the encoders, fills in the default headers and only then applies the options, so that
 * options can override the defaults. Prepare works on that record afterwards: it settles the base
 * URL, resolves the relative URL against it and moves the chosen body into the request. The path
 * helpers at the top serve ValidateRequestPath, while EscapePathSegment and IsEmptySegment deal
 * with a single path parameter.
 */
#include "kiv/sdk/request_builder.h"

#include <fmt/format.h>

#include <cstring>
#include <utility>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/base/quote.h>
#include <kiv/sdk/credential.h>

namespace kiv::sdk {
namespace {

#if defined(__linux__)
constexpr std::string_view kOS = "Linux";
#elif defined(__FreeBSD__)
constexpr std::string_view kOS = "FreeBSD";
#elif defined(__APPLE__)
constexpr std::string_view kOS = "MacOS";
#else
constexpr std::string_view kOS = "Unknown";
#endif

#if defined(__x86_64__)
constexpr std::string_view kArch = "x64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#else
constexpr std::string_view kArch = "unknown";
#endif

constexpr std::string_view kLang = "c++";

// The range test must come before strchr, which would otherwise find a NUL byte as the terminator
// of its own search string.
bool IsToken(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    if (c <= ' ' || c >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
  }
  return true;
}

// Length of a dot written as "." or "%2e" at the start of `s`, or 0.
size_t DotAt(std::string_view s) {
  if (!s.empty() && s[0] == '.') return 1;
  if (s.size() >= 3 && base::EqualFold(s.substr(0, 3), "%2e")) return 3;
  return 0;
}

bool StartsWithSemicolon(std::string_view s) {
  return (!s.empty() && s[0] == ';') || (s.size() >= 3 && base::EqualFold(s.substr(0, 3), "%3b"));
}

// Strips one dot, then a second if there is one, and looks at what is left. ".", "%2e." and "..;x"
// are dot segments because nothing or a semicolon follows; "..." and ".a" are not, since "." and
// "a" remain.
bool IsDotSegment(std::string_view s) {
  size_t n = DotAt(s);
  if (n == 0) return false;
  s.remove_prefix(n);
  if (size_t m = DotAt(s)) s.remove_prefix(m);
  return s.empty() || StartsWithSemicolon(s);
}

}  // namespace

// Splits the escaped path at each slash and tests every piece, so "/v1/../x" is checked as "",
// "v1", ".." and "x". Empty pieces pass.
base::Status ValidateRequestPath(std::string_view path) {
  KIV_ASSIGN_OR_RETURN(auto url, http::Url::Parse(path));
  std::vector<std::string> segments;
  std::string escaped = url.EscapedPath();
  size_t start = 0;
  for (;;) {
    size_t slash = escaped.find('/', start);
    // For the last piece `slash` is npos, and the oversized count simply makes substr take the
    // rest of the string.
    segments.push_back(escaped.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!url.IsAbs()) {
    // A schemeless "//.." reads its dots as the authority; they must not pass either.
    std::string authority = url.host;
    if (url.user) authority = url.user->String() + "@" + authority;
    segments.push_back(std::move(authority));
  }
  for (const std::string& segment : segments) {
    if (IsDotSegment(segment)) {
      return base::Fail(
          fmt::format("constructed path {} contains dot segment {} which is not allowed",
                      base::Quote(path), base::Quote(segment)));
    }
    if (StartsWithSemicolon(segment)) {
      return base::Fail(fmt::format(
          "constructed path {} contains segment {} which starts with \";\" and is not allowed",
          base::Quote(path), base::Quote(segment)));
    }
  }
  return {};
}

// Escapes everything first and then restores selected codes. A percent sign in the input is not
// mistaken for a code: once it is escaped to %25, "%21" becomes "%2521", in which no three
// characters starting at a percent sign match the table. The comparison is case-sensitive and
// expects uppercase hex digits.
std::string EscapePathSegment(std::string_view text) {
  std::string escaped = http::PathEscape(text);
  if (text.find_first_of("!'()*,;") == std::string_view::npos) return escaped;
  // The sub-delimiters are legal in a segment; put back the ones the escaping encoded.
  static constexpr std::pair<std::string_view, char> kKeep[] = {
      {"%21", '!'}, {"%27", '\''}, {"%28", '('}, {"%29", ')'},
      {"%2A", '*'}, {"%2C", ','},  {"%3B", ';'}};
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size();) {
    bool kept = false;
    if (escaped[i] == '%' && i + 3 <= escaped.size()) {
      std::string_view code(escaped.data() + i, 3);
      for (const auto& [from, to] : kKeep) {
        if (code == from) {
          out += to;
          kept = true;
          break;
        }
      }
    }
    if (kept) {
      i += 3;
    } else {
      out += escaped[i++];
    }
  }
  return out;
}

// Without a semicolon, find returns npos and the whole text is tested: "" and ";v=1" are empty
// segments, "a;v=1" is not.
bool IsEmptySegment(std::string_view text) { return text.substr(0, text.find(';')).empty(); }

// The path is checked before any encoder runs, but the method only after them, so an encoder's
// error is returned ahead of one about the method.
base::Result<RequestConfig> NewRequestConfig(const base::Context& context, std::string_view method,
                                             std::string_view path, const RequestParams& params,
                                             DecodeTarget target, const RequestOptions& options) {
  KIV_RETURN_IF_ERROR(ValidateRequestPath(path));

  std::optional<std::string> body;
  std::shared_ptr<http::Body> reader;
  std::string content_type = "application/json";
  std::string url(path);
  if (params.json) {
    KIV_ASSIGN_OR_RETURN(auto encoded, params.json());
    body = std::move(encoded);
  }
  if (params.multipart) {
    KIV_ASSIGN_OR_RETURN(auto form, params.multipart());
    body = std::move(form.body);
    content_type = std::move(form.content_type);
  }
  if (params.query) {
    KIV_ASSIGN_OR_RETURN(auto values, params.query());
    std::string encoded = values.Encode();
    if (!encoded.empty()) {
      // The path may already carry a query: "/items?beta=true" with "limit=5" becomes
      // "/items?beta=true&limit=5".
      url += url.find('?') == std::string::npos ? '?' : '&';
      url += encoded;
    }
  }
  if (params.bytes) body = *params.bytes;
  if (params.reader) {
    // Prepare prefers `body` to a reader, so earlier bytes must be dropped here for the reader to
    // be sent.
    body.reset();
    reader = params.reader;
  }

  if (!IsToken(method))
    return base::Fail(fmt::format("net/http: invalid method {}", base::Quote(method)));

  RequestConfig config;
  config.max_retries = 2;
  config.context = context;
  config.request.method = std::string(method);
  config.request.url = std::move(url);
  // As the platform's client does; token requests, which carry secrets, build their own.
  config.request.follow_redirects = true;
  http::Headers& h = config.request.headers;
  if (body || reader) h.Set("Content-Type", content_type);
  h.Set("Accept", "application/json");
  h.Set("X-Brakkenly-Retry-Count", "0");
  // A placeholder, because the time-out is not known until the options have run.
  h.Set("X-Brakkenly-Timeout", "0");
  h.Set("User-Agent", fmt::format("Quorvelid/C++ {}", kSdkVersion));
  h.Set("Quorvelid-Version", kApiVersion);
  h.Set("X-Brakkenly-Lang", kLang);
  h.Set("X-Brakkenly-Package-Version", kSdkVersion);
  h.Set("X-Brakkenly-Runtime", kLang);
  h.Set("X-Brakkenly-Os", kOS);
  h.Set("X-Brakkenly-Arch", kArch);
  h.Set("X-Brakkenly-Runtime-Version", __VERSION__);
  config.body = std::move(body);
  config.body_reader = std::move(reader);
  config.SetResponseBodyInto(std::move(target));

  // The list applied is the one ResolveCredential returns, not `options` itself. It must run after
  // the defaults are in place, or they would overwrite what the options set.
  KIV_ASSIGN_OR_RETURN(auto resolved, ResolveCredential(options));
  KIV_RETURN_IF_ERROR(config.Apply(resolved));

  // A header still at "0" is replaced by the final time-out in whole seconds, rounded down: 90 s
  // gives "90" and 1500 ms gives "1". Without a time-out the header is removed; another value set
  // by an option stays.
  if (h.Get("X-Brakkenly-Timeout") == "0" && h.Has("X-Brakkenly-Timeout")) {
    if (config.request_timeout.count() > 0) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(config.request_timeout);
      h.Set("X-Brakkenly-Timeout", std::to_string(seconds.count()));
    } else {
      h.Del("X-Brakkenly-Timeout");
    }
  }
  return config;
}

// With an absolute base URL a second run changes little: the request URL is then absolute and is
// no longer joined to the base path, and a body already attached is kept.
base::Status Prepare(RequestConfig& config) {
  if (!config.base_url) config.base_url = config.default_base_url;
  if (!config.base_url) return base::Fail("requestconfig: base url is not set");

  KIV_ASSIGN_OR_RETURN(auto url, http::Url::Parse(config.request.url));
  // Leading slashes are stripped from a relative URL because a rooted reference replaces the whole
  // base path. Against a base path of "/api/", "v1/items" resolves to "/api/v1/items", but
  // "/v1/items" would stay "/v1/items".
  std::string reference;
  if (url.IsAbs()) {
    reference = config.request.url;
  } else {
    // The path stays below the base path, and a colon in the first segment is not a scheme.
    std::string_view text = config.request.url;
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    // Only a colon before the first slash, question mark or hash can be read as ending a scheme.
    // "items:run" therefore becomes "./items:run", while "items/a:b" needs no prefix.
    std::string_view head = text.substr(0, text.find_first_of("/?#"));
    reference =
        head.find(':') != std::string_view::npos ? "./" + std::string(text) : std::string(text);
  }
  KIV_ASSIGN_OR_RETURN(auto ref, http::Url::Parse(reference));
  config.request.url = config.base_url->ResolveReference(ref).String();

  // The first body form present wins: bytes, then a source, then a reader. An empty string still
  // counts as a body, since the test is on the optional and not on its length.
  if (!config.request.has_body) {
    if (config.body) {
      // Nothing reads the config's copy once the request is built.
      config.request.body = std::move(*config.body);
      config.request.has_body = true;
      config.body_replayable = true;
    } else if (config.body_source) {
      config.request.body_source = config.body_source;
      config.request.has_body = true;
      config.body_replayable = true;
    } else if (config.body_reader) {
      auto bytes = http::ReadAll(*config.body_reader);
      // Closed before the result is checked, so that a failed read releases the reader too.
      config.body_reader->Close();
      if (!bytes) return std::unexpected(bytes.error());
      config.request.body = std::move(*bytes);
      config.request.has_body = true;
      // A reader is consumed by the first attempt, so the call is never sent again.
      config.body_replayable = false;
    }
  }
  return {};
}

// The static is initialised once, even under concurrent first calls. release() gives up ownership
// on purpose: the transport is never destroyed, so callers must not delete it and may still use it
// during process exit.
http::Transport* DefaultHTTPClient() {
  // Shared by every client of the process, so connections are reused across them.
  static http::Transport* client = http::NewCurlTransport(DefaultHTTPClientOptions()).release();
  return client;
}

http::CurlTransportOptions DefaultHTTPClientOptions() {
  http::CurlTransportOptions options;
  options.response_header_timeout = std::chrono::minutes(10);
  return options;
}

}  // namespace kiv::sdk
