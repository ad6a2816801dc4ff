// The standard reason phrases of HTTP status codes, for replies that carry none (HTTP/2).
#ifndef KIV_HTTP_STATUS_TEXT_H_
#define KIV_HTTP_STATUS_TEXT_H_

#include <string_view>

namespace kiv::http {

// "OK" for 200, "Not Found" for 404; "" for a code without a standard phrase.
std::string_view StatusText(int code);

}  // namespace kiv::http

#endif  // KIV_HTTP_STATUS_TEXT_H_
