// The URL parser and the escaping and query functions on any text. A parsed URL is read
// through every accessor and resolved against a base and as a base; escaping must round trip;
// a query's encoding must parse back to the same values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/http/url.h>

#include "fuzz/fuzz_util.h"

namespace {

void ReadUrl(const kiv::http::Url& url) {
  (void)url.String();
  (void)url.EscapedPath();
  (void)url.EscapedFragment();
  (void)url.RequestUri();
  (void)url.Hostname();
  (void)url.Port();
  if (url.user) (void)url.user->String();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (kiv::base::Result<kiv::http::Url> url = kiv::http::Url::Parse(text)) {
    ReadUrl(*url);
    static const kiv::http::Url kBase =
        *kiv::http::Url::Parse("https://user@api.example.com:8443/v1/a/b?q=1#f");
    ReadUrl(kBase.ResolveReference(*url));
    ReadUrl(url->ResolveReference(kBase));
    ReadUrl(url->ResolveReference(*url));
    kiv::http::Url copy = *url;
    (void)copy.SetPath(text);
    ReadUrl(copy);
  }

  kiv::base::Result<std::string> path = kiv::http::PathUnescape(kiv::http::PathEscape(text));
  kiv::fuzz::Check(path.has_value() && *path == text, "path escaping does not round trip");
  kiv::base::Result<std::string> query = kiv::http::QueryUnescape(kiv::http::QueryEscape(text));
  kiv::fuzz::Check(query.has_value() && *query == text, "query escaping does not round trip");

  kiv::http::ParsedQuery parsed = kiv::http::ParseQuery(text);
  std::string encoded = parsed.values.Encode();
  kiv::http::ParsedQuery again = kiv::http::ParseQuery(encoded);
  kiv::fuzz::Check(!again.error, "an encoded query does not parse");
  kiv::fuzz::Check(again.values.map() == parsed.values.map(),
                   "an encoded query parses differently");
  return 0;
}
