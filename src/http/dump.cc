/*
 * Builds the text of a message in memory, line by line, with each header passing through
 * AppendField so that its value stays on one line. A request is only read, and its body is taken
 * from the source if there is one, else from the string. A response is changed when its body is
 * shown: the stream is drained, copied into the dump and then replaced.
 */
#include "kiv/http/dump.h"

#include <fmt/format.h>

#include <kiv/base/ascii.h>
#include <kiv/http/status_text.h>
#include <kiv/http/string_body.h>
#include <kiv/http/url.h>

namespace kiv::http {

namespace {

// A field value with line breaks would forge further header lines in the dump.
std::string OneLine(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += OneLine(value);
  out += "\r\n";
}

}  // namespace

base::Result<std::string> DumpRequest(const Request& request, bool include_body) {
  KIV_ASSIGN_OR_RETURN(auto url, Url::Parse(request.url));
  std::string out = fmt::format("{} {} HTTP/1.1\r\n", request.method, url.RequestUri());
  // Has, not an empty Get, decides here, so a Host header set to an empty value still wins over
  // the URL's host.
  std::string_view host =
      request.headers.Has("Host") ? request.headers.Get("Host") : std::string_view(url.host);
  AppendField(out, "Host", host);
  if (SendsBody(request)) AppendField(out, "Content-Length", std::to_string(BodySize(request)));
  for (const auto& [name, value] : request.headers.fields()) {
    // Both were settled above; copying them here would print them twice or show a length that
    // differs from BodySize.
    if (base::EqualFold(name, "Host") || base::EqualFold(name, "Content-Length")) continue;
    AppendField(out, name, value);
  }
  out += "\r\n";
  if (include_body && request.body_source != nullptr) {
    // Shown as it would be sent: read afresh from its source.
    KIV_ASSIGN_OR_RETURN(auto reader, request.body_source->Open());
    KIV_ASSIGN_OR_RETURN(auto bytes, ReadAll(*reader));
    out += bytes;
  } else if (include_body) {
    out += request.body;
  }
  return out;
}

base::Result<std::string> DumpResponse(Response& response, bool include_body) {
  std::string_view text = response.status_text;
  if (text.empty()) text = StatusText(response.status);
  std::string reason =
      text.empty() ? fmt::format("status code {}", response.status) : std::string(text);
  // The status is padded to three digits, so 42 prints as 042.
  std::string out = fmt::format("{} {:03d} {}\r\n", response.proto, response.status, reason);
  for (const auto& [name, value] : response.headers.fields()) AppendField(out, name, value);
  out += "\r\n";
  if (!include_body) return out;

  std::string bytes;
  if (response.body) {
    KIV_ASSIGN_OR_RETURN(auto read, ReadAll(*response.body));
    bytes = std::move(read);
  }
  if (base::EqualFold(response.headers.Get("Transfer-Encoding"), "chunked")) {
    // The size is in hex: 26 bytes give "1a". An empty body skips this, since a chunk of size 0
    // already marks the end.
    if (!bytes.empty()) out += fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes);
    out += "0\r\n\r\n";
  } else {
    out += bytes;
  }
  // Moving the bytes must come last, as the dump copies from them above. A null body becomes an
  // empty one.
  response.body = std::make_unique<StringBody>(std::move(bytes));
  return out;
}

}  // namespace kiv::http
