// Turning one API operation into a RequestConfig: the path rules, the choice of body, the SDK's
// fixed headers, credential resolution and the options; and, just before sending, the final URL
// and the attached body.
#ifndef KIV_SDK_REQUEST_BUILDER_H_
#define KIV_SDK_REQUEST_BUILDER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/transport.h>
#include <kiv/http/url.h>
#include <kiv/sdk/request_config.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk {

inline constexpr std::string_view kSdkVersion = "2.19.0";
inline constexpr std::string_view kApiVersion = "2026-10-21";

struct MultipartForm {
  std::string body;
  std::string content_type;  // "multipart/form-data; boundary=..."
};

// What an operation sends besides its path. Every part that is set takes part, in field order;
// a later body replaces an earlier one, and query values are added whatever else is set. The
// encoders run while the request is built, and their failures are returned unchanged.
struct RequestParams {
  std::function<base::Result<std::string>()> json;         // the parameters' own JSON
  std::function<base::Result<MultipartForm>()> multipart;  // a multipart form
  std::function<base::Result<http::Values>()> query;       // query values
  std::optional<std::string> bytes;                        // a raw body
  std::shared_ptr<http::Body> reader;                      // a body that can be sent once
};

base::Result<RequestConfig> NewRequestConfig(const base::Context& context, std::string_view method,
                                             std::string_view path, const RequestParams& params,
                                             DecodeTarget target, const RequestOptions& options);

// Refuses dot segments and segments starting with ";" (also when percent-escaped).
base::Status ValidateRequestPath(std::string_view path);
// Percent-encodes one path parameter, keeping exactly the characters a path segment allows
// (letters, digits, - . _ ~, the sub-delimiters ! $ & ' ( ) * + , ; = and : @).
std::string EscapePathSegment(std::string_view text);
// True when the text before its first ";" is empty.
bool IsEmptySegment(std::string_view text);

// Fixes the base URL, resolves the final URL and attaches the body. Run first by Execute.
base::Status Prepare(RequestConfig& config);

// The SDK's default HTTP client: the libcurl transport with a 10-minute limit on the wait for a
// reply's headers. Records that name no client use the platform's http::DefaultTransport().
http::Transport* DefaultHTTPClient();
// The settings DefaultHTTPClient is made with.
http::CurlTransportOptions DefaultHTTPClientOptions();

}  // namespace kiv::sdk

#endif  // KIV_SDK_REQUEST_BUILDER_H_
