/*
 * Parses URL text into decoded parts, writes the parts back as text and resolves references
 * against a base. ShouldEscape decides per Mode which bytes need a percent escape; Escape encodes
 * by it, while Unescape and ValidEncoded check input against it. Url::Parse cuts off the fragment,
 * then ParseWithoutFragment peels off scheme, query and authority in that order and hands what
 * remains to SetPath. Path and fragment keep a raw spelling beside the decoded text, which the
 * Escaped methods use only while the two still agree. Values and ParseQuery handle query
 * parameters separately, working on the raw query that a Url carries undecoded.
 */
#include "kiv/http/url.h"

#include <fmt/format.h>

#include <algorithm>

#include <kiv/base/ascii.h>
#include <kiv/base/quote.h>

namespace kiv::http {

namespace {

// The same byte can be plain in one part and a delimiter in another: "/" stays as it is in kPath
// but becomes %2F in kPathSegment.
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

// Whether `c` must be percent-encoded in the part of a URL that `mode` names (RFC 3986, with
// the same allowances as Go's net/url).
bool ShouldEscape(char c, Mode mode) {
  if (base::IsAsciiAlnum(c)) return false;
  // A host keeps these as written, brackets and colon included, so "[::1]:80" passes through
  // Escape unchanged. '%' is not among them and is written as %25.
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath:
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        // Host and zone arrive here only with '/', '?' or '@', the others having returned above.
        // Those three would end the host, so they fall through to be escaped.
        default:
          break;
      }
  }
  // The apostrophe is left out of this list, so by default a fragment's ' is written as %27.
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
    }
  }
  // What is left must be escaped: '%' itself, space, control bytes and the bytes of non-ASCII
  // text.
  return true;
}

// Expects decoded text. Since '%' is escaped in every mode, passing text that is already escaped
// encodes it twice: "%20" becomes "%2520".
std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else if (ShouldEscape(c, mode)) {
      // char may be signed, and a negative value shifted right would index outside kHex. As
      // unsigned, byte 0xE9 gives 14 and 9, so "%E9".
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Decodes in one pass and fails at the first bad escape. Output is never longer than the input, so
// the reserve is enough. The decoded bytes are not checked to be valid UTF-8.
base::Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      // The length test comes first so that the two digits are not read past the end: "%4" fails
      // here. substr shortens itself to what is there for the error text.
      if (i + 2 >= s.size() || !base::IsAsciiHexDigit(s[i + 1]) ||
          !base::IsAsciiHexDigit(s[i + 2])) {
        return base::Fail("invalid URL escape " + base::Quote(s.substr(i, 3)));
      }
      std::string_view esc = s.substr(i, 3);
      int v = base::HexDigitValue(s[i + 1]) << 4 | base::HexDigitValue(s[i + 2]);
      // Escapes of control bytes in a host are refused; only %25 may stand for a percent.
      if (mode == Mode::kHost && base::HexDigitValue(s[i + 1]) < 8 && esc != "%25") {
        return base::Fail("invalid URL escape " + base::Quote(esc));
      }
      // In a zone an escape may also stand for a space or for a byte that a host may hold
      // unescaped: %20 and %41 decode, %2F fails.
      if (mode == Mode::kZone && esc != "%25" && v != ' ' &&
          ShouldEscape(static_cast<char>(v), Mode::kHost)) {
        return base::Fail("invalid URL escape " + base::Quote(esc));
      }
      out += static_cast<char>(v);
      i += 3;
      continue;
    }
    if (c == '+') {
      out += mode == Mode::kQueryComponent ? ' ' : '+';
    } else {
      // Raw bytes from 0x80 up are let through, so a host name may be written in UTF-8; an ASCII
      // byte such as a space is refused.
      if ((mode == Mode::kHost || mode == Mode::kZone) && static_cast<unsigned char>(c) < 0x80 &&
          ShouldEscape(c, mode)) {
        return base::Fail("invalid character " + base::Quote(s.substr(i, 1)) + " in host name");
      }
      out += c;
    }
    ++i;
  }
  return out;
}

// Tells whether a raw spelling can be written out again as it stands. It is looser than Escape:
// "!" or "[" in a path is accepted although Escape would encode it. A '%' passes without a look at
// its digits, so callers still have to run Unescape.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (char c : s) {
    if (std::string_view("!$&'()*+,;=:@[]%").find(c) != std::string_view::npos) continue;
    if (ShouldEscape(c, mode)) return false;
  }
  return true;
}

// Takes the colon along with the digits: "", ":" and ":8080" pass, "8080" and ":80a" do not. The
// size of the number is not looked at.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// '@' is allowed because the authority is split at its last '@': "a@b@host" has the user info
// "a@b", which String later writes as "a%40b".
bool ValidUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return base::IsAsciiAlnum(c) ||
           std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
  });
}

// Returns the host with its port still attached; the port is checked here but split off only by
// Hostname and Port. Brackets are handled first because the colons of an IPv6 address would
// otherwise be taken for a port.
base::Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return base::Fail("missing ']' in host");
    std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return base::Fail("invalid port " + base::Quote(colon_port) + " after host");
    }
    // An IPv6 zone ("%25en0") follows its own, looser escaping rules.
    size_t zone = host.substr(0, close).find("%25");
    // "[fe80::1%25en0]:80" is decoded in three pieces, "[fe80::1", "%25en0" and "]:80", and joined
    // to "[fe80::1%en0]:80". Escaping the host again restores the %25.
    if (zone != std::string_view::npos) {
      KIV_ASSIGN_OR_RETURN(auto h1, Unescape(host.substr(0, zone), Mode::kHost));
      KIV_ASSIGN_OR_RETURN(auto h2, Unescape(host.substr(zone, close - zone), Mode::kZone));
      KIV_ASSIGN_OR_RETURN(auto h3, Unescape(host.substr(close), Mode::kHost));
      return h1 + h2 + h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return base::Fail("invalid port " + base::Quote(colon_port) + " after host");
    }
  }
  return Unescape(host, Mode::kHost);
}

base::Status ParseAuthority(std::string_view authority, Url& url) {
  size_t at = authority.rfind('@');
  KIV_ASSIGN_OR_RETURN(
      auto host, ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
  // The host is parsed before the user info is checked, so when both are bad the host's error is
  // the one reported.
  url.host = std::move(host);
  if (at == std::string_view::npos) return {};
  std::string_view info = authority.substr(0, at);
  if (!ValidUserinfo(info)) return base::Fail("net/url: invalid userinfo");
  UserInfo user;
  // The first colon divides the two, so a password may contain colons: "u:p:q" gives "u" and
  // "p:q".
  size_t colon = info.find(':');
  KIV_ASSIGN_OR_RETURN(auto name, Unescape(info.substr(0, colon), Mode::kUserPassword));
  user.username = std::move(name);
  if (colon != std::string_view::npos) {
    KIV_ASSIGN_OR_RETURN(auto password, Unescape(info.substr(colon + 1), Mode::kUserPassword));
    user.password = std::move(password);
    // Recorded apart from the text so that "u:@h", with an empty password, keeps its colon when
    // written back, unlike "u@h".
    user.password_set = true;
  }
  url.user = std::move(user);
  return {};
}

// Splits off a scheme ("http:"); a text that does not start with one has none.
base::Status GetScheme(std::string_view text, std::string& scheme, std::string_view& rest) {
  // A scheme is a letter followed by letters, digits, '+', '-' or '.', up to a colon. Any other
  // byte first means there is none: "a/b:c" is all rest. `rest` is a view into `text`.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::Fail("missing protocol scheme");
      scheme = text.substr(0, i);
      rest = text.substr(i + 1);
      return {};
    }
    break;
  }
  rest = text;
  return {};
}

base::Result<Url> ParseWithoutFragment(std::string_view text) {
  // This looks at the raw text, so a line break written as %0A in a path is still accepted and
  // decoded.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return base::Fail("net/url: invalid control character in URL");
  }
  Url url;
  if (text == "*") {
    url.path = "*";
    return url;
  }
  std::string_view rest;
  KIV_RETURN_IF_ERROR(GetScheme(text, url.scheme, rest));
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // With a scheme but no leading slash, as in "mailto:x", the rest stays undecoded in `opaque` and
  // no host or path is set.
  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      url.opaque = rest;
      return url;
    }
    // "a:b/c" without a scheme would read back as one; refuse it as Go does.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return base::Fail("first path segment in URL cannot contain colon");
    }
  }
  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      // The slash stays with the path: "//h/p" splits into "h" and "/p", and "//h" leaves the path
      // empty.
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    KIV_RETURN_IF_ERROR(ParseAuthority(authority, url));
  } else if (!url.scheme.empty() && rest.starts_with("/")) {
    url.omit_host = true;
  }
  KIV_RETURN_IF_ERROR(url.SetPath(rest));
  return url;
}

// Merges and cleans dot segments of an escaped path (RFC 3986 section 5.2).
std::string ResolvePath(std::string_view base, std::string_view ref) {
  // A relative `ref` replaces what follows the last slash of `base`: "/a/b" with "c" gives "/a/c".
  // Both are in escaped form, so a %2F inside a segment is not taken for a separator.
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    size_t slash = base.rfind('/');
    full = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";
  // dst starts with a slash of its own, and an absolute path adds another through its empty first
  // element. "/a/b/../c" grows as "//a", "//a/b", back to "//a", then "//a/c"; the extra slash is
  // erased at the end.
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    // Drops the last segment of dst. At the root there is nothing to drop, so "/../a" comes out as
    // "/a".
    if (elem == "..") {
      std::string str = dst.substr(1);
      size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  // A final dot segment names a directory, so its slash is kept: "/a/b/.." becomes "/a/".
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

std::string UserInfo::String() const {
  std::string out = Escape(username, Mode::kUserPassword);
  if (password_set) out += ":" + Escape(password, Mode::kUserPassword);
  return out;
}

base::Result<Url> Url::Parse(std::string_view text) {
  size_t hash = text.find('#');
  std::string_view without = text.substr(0, hash);
  auto url = ParseWithoutFragment(without);
  if (!url) {
    return base::Fail(fmt::format("parse {}: {}", base::Quote(without), url.error().message()));
  }
  if (hash == std::string_view::npos) return url;
  std::string_view frag = text.substr(hash + 1);
  // "a#" yields the same Url as "a", so String does not write the bare "#" back.
  if (frag.empty()) return url;
  auto decoded = Unescape(frag, Mode::kFragment);
  if (!decoded)
    return base::Fail(fmt::format("parse {}: {}", base::Quote(text), decoded.error().message()));
  url->fragment = std::move(*decoded);
  if (Escape(url->fragment, Mode::kFragment) != frag) url->raw_fragment = frag;
  return url;
}

// "/a%2Fb" decodes to "/a/b", whose default encoding differs, so the raw spelling is kept; for
// "/a%20b" it is left empty. A bad escape returns before either field is changed.
base::Status Url::SetPath(std::string_view escaped) {
  KIV_ASSIGN_OR_RETURN(auto decoded, Unescape(escaped, Mode::kPath));
  path = std::move(decoded);
  raw_path = Escape(path, Mode::kPath) == escaped ? std::string() : std::string(escaped);
  return {};
}

std::string Url::EscapedPath() const {
  // The fields are public, so `path` may have been changed since raw_path was set. A raw spelling
  // that no longer decodes to `path` is ignored.
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::kPath)) {
    auto decoded = Unescape(raw_path, Mode::kPath);
    if (decoded && *decoded == path) return raw_path;
  }
  // Escape would turn this into "%2A", but a lone "*" is a request target of its own, as in
  // "OPTIONS *".
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string Url::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Mode::kFragment)) {
    auto decoded = Unescape(raw_fragment, Mode::kFragment);
    if (decoded && *decoded == fragment) return raw_fragment;
  }
  return Escape(fragment, Mode::kFragment);
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      if (!(omit_host && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) out += "//";
        if (user) out += user->String() + "@";
        if (!host.empty()) out += Escape(host, Mode::kHost);
      }
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    // With nothing written before it, the path "a:b" would read back as scheme "a", so it is
    // written as "./a:b".
    if (out.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) out += "./";
    out += p;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + EscapedFragment();
  return out;
}

std::string Url::RequestUri() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) result += "?" + raw_query;
  return result;
}

namespace {
// Both results are views into `host_port`. "[::1]:80" gives "::1" and "80". In "[::1]" the last
// colon is followed by "1]", which is no port, so only the brackets come off.
void SplitHostPort(std::string_view host_port, std::string_view& host, std::string_view& port) {
  host = host_port;
  port = {};
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
}
}  // namespace

std::string Url::Hostname() const {
  std::string_view h, p;
  SplitHostPort(host, h, p);
  return std::string(h);
}

std::string Url::Port() const {
  std::string_view h, p;
  SplitHostPort(host, h, p);
  return std::string(p);
}

Url Url::ResolveReference(const Url& ref) const {
  // Starts from the reference, so its query and fragment stand unless replaced below by those of
  // the base.
  Url url = ref;
  if (ref.scheme.empty()) url.scheme = scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
    // An absolute or network-path reference: only its own dot segments are removed.
    (void)url.SetPath(ResolvePath(ref.EscapedPath(), ""));
    return url;
  }
  if (!ref.opaque.empty()) {
    url.user.reset();
    url.host.clear();
    url.path.clear();
    url.raw_path.clear();
    return url;
  }
  // "#x" keeps the base's query and changes the fragment, and an empty reference keeps both. A
  // bare "?" sets force_query and so drops the base's query.
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    url.raw_query = raw_query;
    if (ref.fragment.empty()) {
      url.fragment = fragment;
      url.raw_fragment = raw_fragment;
    }
  }
  // An opaque base has no path to merge with: "mailto:x" with "#f" gives "mailto:x#f".
  if (ref.path.empty() && !opaque.empty()) {
    url.opaque = opaque;
    url.user.reset();
    url.host.clear();
    url.path.clear();
    url.raw_path.clear();
    return url;
  }
  url.host = host;
  url.user = user;
  (void)url.SetPath(ResolvePath(EscapedPath(), ref.EscapedPath()));
  return url;
}

std::string PathEscape(std::string_view text) { return Escape(text, Mode::kPathSegment); }
std::string QueryEscape(std::string_view text) { return Escape(text, Mode::kQueryComponent); }

base::Result<std::string> PathUnescape(std::string_view text) {
  return Unescape(text, Mode::kPathSegment);
}
base::Result<std::string> QueryUnescape(std::string_view text) {
  return Unescape(text, Mode::kQueryComponent);
}

// The view points into the stored string, so it must not be used after that key is changed or
// deleted. A missing key and an empty value look alike here; Has tells them apart.
std::string_view Values::Get(std::string_view key) const {
  auto it = map_.find(key);
  if (it == map_.end() || it->second.empty()) return {};
  return it->second.front();
}

bool Values::Has(std::string_view key) const { return map_.find(key) != map_.end(); }

void Values::Set(std::string_view key, std::string_view value) {
  map_.insert_or_assign(std::string(key), std::vector<std::string>{std::string(value)});
}

void Values::Add(std::string_view key, std::string_view value) {
  auto it = map_.find(key);
  if (it == map_.end()) it = map_.emplace(std::string(key), std::vector<std::string>{}).first;
  it->second.emplace_back(value);
}

void Values::Del(std::string_view key) {
  auto it = map_.find(key);
  if (it != map_.end()) map_.erase(it);
}

// Null when the key is absent. The pointer refers to the map's own vector and is good until the
// key is deleted or the object is destroyed.
const std::vector<std::string>* Values::Find(std::string_view key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

// The key is repeated for each of its values: "a" with "1" and "x y" gives "a=1&a=x+y". A key with
// no values writes nothing.
std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, values] : map_) {
    std::string escaped_key = QueryEscape(key);
    for (const std::string& v : values) {
      if (!out.empty()) out += '&';
      out += escaped_key;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

ParsedQuery ParseQuery(std::string_view query) {
  ParsedQuery result;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Moves on before the pair is examined, so that each `continue` below goes to the next pair.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A raw semicolon drops the whole pair; one written as %3B is decoded like other text.
    if (pair.find(';') != std::string_view::npos) {
      if (!result.error) result.error = base::Error("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    if (!key) {
      if (!result.error) result.error = key.error();
      continue;
    }
    // "k" and "k=" both store an empty value. The split is at the first '=', so "a=b=c" has the
    // value "b=c".
    auto value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) {
      if (!result.error) result.error = value.error();
      continue;
    }
    result.values.Add(*key, *value);
  }
  return result;
}

}  // namespace kiv::http
