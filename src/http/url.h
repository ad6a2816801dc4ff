// URLs as the service's tools and the SDK's path rules expect them: parsing, escaping and
// reference resolution that give the same results as Go's net/url, so that paths, queries and
// error texts match byte for byte what the platform's other clients produce.
#ifndef KIV_HTTP_URL_H_
#define KIV_HTTP_URL_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/error.h>

namespace kiv::http {

struct UserInfo {
  std::string username;
  std::string password;
  bool password_set = false;

  // "name" or "name:password", each escaped for the user-info part of a URL.
  std::string String() const;
};

// A parsed URL. `path` and `fragment` hold the decoded text; `raw_path` and `raw_fragment` keep
// the original spelling only when it differs from the default encoding of the decoded text.
struct Url {
  std::string scheme;  // lower case
  std::string opaque;  // "mailto:x" style: everything after the scheme's colon
  std::optional<UserInfo> user;
  std::string host;  // host or host:port, as written (IPv6 in brackets)
  std::string path;
  std::string raw_path;
  bool omit_host = false;    // "scheme:/path": no "//" was written
  bool force_query = false;  // a "?" with nothing after it
  std::string raw_query;     // without the "?"
  std::string fragment;
  std::string raw_fragment;

  // Parses an absolute URL or a reference. Errors read as "parse \"TEXT\": reason".
  static base::Result<Url> Parse(std::string_view text);

  std::string String() const;
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // The path and query as sent on a request line ("/" when the path is empty).
  std::string RequestUri() const;
  // The host without its port and brackets, and the port alone ("" when none).
  std::string Hostname() const;
  std::string Port() const;
  bool IsAbs() const { return !scheme.empty(); }

  // `ref` resolved against this URL as a base (RFC 3986 section 5.2).
  Url ResolveReference(const Url& ref) const;

  // Sets `path` from an escaped path, keeping `raw_path` when the spelling is not the default.
  base::Status SetPath(std::string_view escaped);
};

// Escapes text for one path segment ("/" included) or one query component (space as "+").
std::string PathEscape(std::string_view text);
std::string QueryEscape(std::string_view text);
base::Result<std::string> PathUnescape(std::string_view text);
base::Result<std::string> QueryUnescape(std::string_view text);

// Query parameters: keys sorted, each with its values in the order they were added.
class Values {
 public:
  // The first value of `key`, or "".
  std::string_view Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  void Set(std::string_view key, std::string_view value);
  void Add(std::string_view key, std::string_view value);
  void Del(std::string_view key);
  const std::vector<std::string>* Find(std::string_view key) const;
  bool empty() const { return map_.empty(); }
  const std::map<std::string, std::vector<std::string>, std::less<>>& map() const { return map_; }

  // "k=v&k2=v2" with keys in byte order and form encoding.
  std::string Encode() const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> map_;
};

// Parses a raw query. Pairs that do not decode are skipped; the first such problem is reported
// alongside the values that did decode.
struct ParsedQuery {
  Values values;
  std::optional<base::Error> error;
};
ParsedQuery ParseQuery(std::string_view query);

}  // namespace kiv::http

#endif  // KIV_HTTP_URL_H_
