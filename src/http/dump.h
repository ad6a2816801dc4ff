// Requests and replies in HTTP/1.1 wire form, for the API error's dumps and the debug log.
// Credentials are not hidden here: callers pass a copy whose headers they have redacted.
#ifndef KIV_HTTP_DUMP_H_
#define KIV_HTTP_DUMP_H_

#include <string>

#include <kiv/base/error.h>
#include <kiv/http/transport.h>

namespace kiv::http {

// The request as this transport writes it: "METHOD /path?query HTTP/1.1", Host, the headers in
// their order, Content-Length when a body is sent, a blank line and, when `include_body`, the body.
// Fails only on a URL that does not parse.
base::Result<std::string> DumpRequest(const Request& request, bool include_body);

// The reply: "HTTP/1.1 200 OK", the headers as received, a blank line and, when `include_body`,
// the body (as one chunk when the reply came chunked). To show the body it is read whole and
// replaced by an in-memory one over the same bytes, so the reply can still be read afterwards.
base::Result<std::string> DumpResponse(Response& response, bool include_body);

}  // namespace kiv::http

#endif  // KIV_HTTP_DUMP_H_
