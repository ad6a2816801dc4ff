/*
 * Signs an HTTP request with AWS Signature Version 4 by changing its headers in place. SignV4 sets
 * the date and session token headers first, then reduces method, path, query and headers to one
 * canonical text, hashes it, and signs the hash with a key derived from the secret. The receiver
 * rebuilds the same text, so the helpers must give exactly the canonical bytes, and a signed
 * header changed after signing makes the signature invalid.
 */
#include "kiv/sdk/cloud/sigv4.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/base/sha256.h>
#include <kiv/http/url.h>

namespace kiv::sdk::cloud {
namespace {

// Trims and collapses runs of spaces, as the canonical header form asks.
std::string CanonicalValue(std::string_view v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      // A blank is only remembered here and written when another character follows. Leading and
      // trailing blanks therefore vanish, and "  a   b " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Names must already be in lower case. Leaving out authorization also keeps the signature of an
// earlier signing out of a new one.
bool Ignored(const std::string& lower_name) {
  return lower_name == "authorization" || lower_name == "user-agent" ||
         lower_name == "x-amzn-trace-id" || lower_name == "expect" ||
         lower_name == "transfer-encoding" || lower_name == "content-length";
}

std::string CanonicalQuery(std::string_view raw_query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  http::ParsedQuery parsed = http::ParseQuery(raw_query);
  // The query is decoded and encoded again, so different escapings of the same text end up in one
  // form.
  for (const auto& [key, values] : parsed.values.map()) {
    for (const auto& v : values)
      pairs.emplace_back(AwsUriEncode(key, false), AwsUriEncode(v, false));
  }
  // Sorting comes after encoding because the canonical order is that of the encoded names, with
  // the values deciding between equal names.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    out += pairs[i].first + "=" + pairs[i].second;
  }
  return out;
}

}  // namespace

std::string AwsUriEncode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters for bytes above 127: a signed char could make `c >> 4` negative and
  // index outside `kHex`. Byte 0xE9 gives "%E9".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

base::Result<SigV4Parts> SignV4(http::Request& request, const AwsCredentials& credentials,
                                std::string_view payload_hash, std::string_view service,
                                std::string_view region,
                                std::chrono::system_clock::time_point when) {
  // Parsing comes before any header is touched, so a URL that fails leaves the request as it was.
  KIV_ASSIGN_OR_RETURN(auto url, http::Url::Parse(request.url));
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // The time is broken down in UTC, as the Z in the stamp states, and the day of the scope comes
  // from the same value so the two cannot disagree.
  gmtime_r(&t, &tm);
  char stamp[32], day[16];
  // Fixed-width formats that always fit their buffers.
  (void)std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  (void)std::strftime(day, sizeof day, "%Y%m%d", &tm);

  // These headers are set before the loop below collects the headers, so the signature covers
  // them.
  request.headers.Set("X-Amz-Date", stamp);
  if (!credentials.session_token.empty()) {
    request.headers.Set("X-Amz-Security-Token", credentials.session_token);
  } else {
    // Removes a token left from an earlier signing with temporary credentials, which would
    // otherwise be signed and sent with these keys.
    request.headers.Del("X-Amz-Security-Token");
  }

  // The map keeps the lower-case names sorted, as the canonical form requires, and gathers
  // repeated headers under one name.
  std::map<std::string, std::vector<std::string>> headers;
  // The host is taken from the URL, and a Host header in the request is skipped below so that it
  // is not listed twice.
  headers["host"].push_back(url.host);
  for (const auto& [name, value] : request.headers.fields()) {
    std::string lower = base::AsciiLower(name);
    if (Ignored(lower) || lower == "host") continue;
    headers[lower].push_back(CanonicalValue(value));
  }
  std::string canonical_headers, signed_headers;
  // Both texts are built in one pass so that their names and order agree. Two x-a headers with
  // values 1 and 2 give the line "x-a:1,2" and the single name "x-a".
  for (const auto& [name, values] : headers) {
    canonical_headers += name + ":";
    for (size_t i = 0; i < values.size(); ++i) canonical_headers += (i ? "," : "") + values[i];
    canonical_headers += "\n";
    signed_headers += (signed_headers.empty() ? "" : ";") + name;
  }

  // An escaped path /a%3Ab enters the canonical request as /a%253Ab, while the request's own URL
  // stays unchanged.
  std::string path = url.EscapedPath();
  if (path.empty()) path = "/";
  SigV4Parts parts;
  // The already escaped path is encoded once more, as services other than S3 expect.
  parts.canonical_request =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, AwsUriEncode(path, true),
                  CanonicalQuery(url.raw_query), canonical_headers, signed_headers, payload_hash);
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", day, region, service);
  parts.string_to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", stamp, scope,
                                     base::HexLower(base::Sha256Of(parts.canonical_request)));
  // Each step keys the next HMAC with the raw digest, not its hex form. The order of day, region
  // and service must match `scope`, and the resulting key is good for that scope only.
  base::Sha256Digest key = base::HmacSha256("AWS4" + credentials.secret_access_key, day);
  key = base::HmacSha256(base::AsBytes(key), region);
  key = base::HmacSha256(base::AsBytes(key), service);
  key = base::HmacSha256(base::AsBytes(key), "aws4_request");
  parts.signature = base::HexLower(base::HmacSha256(base::AsBytes(key), parts.string_to_sign));
  request.headers.Set(
      "Authorization",
      fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                  credentials.access_key_id, scope, signed_headers, parts.signature));
  return parts;
}

}  // namespace kiv::sdk::cloud
