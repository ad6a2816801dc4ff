// The request options callers use. Each is applied to the call's RequestConfig in list order;
// a failure surfaces when the option is applied, never when it is made.
#ifndef KIV_SDK_OPTIONS_H_
#define KIV_SDK_OPTIONS_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/http/transport.h>
#include <kiv/sdk/request_config.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk {

// The service's default API host.
inline constexpr std::string_view kDefaultBaseURL = "https://api.quorvelid.com/";

namespace option {

// The base URL of every request; a "/" is added to a non-empty path that lacks one.
RequestOption WithBaseURL(std::string_view url);
RequestOption WithEnvironmentProduction();
// The transport that sends the requests; a null transport fails.
RequestOption WithHTTPClient(http::Transport* client);
// Sends the requests in place of the HTTP client.
RequestOption WithHTTPClient(std::shared_ptr<HTTPDoer> doer);
RequestOption WithMaxRetries(int retries);
// The time limit of each attempt (not of the whole call).
RequestOption WithRequestTimeout(std::chrono::nanoseconds timeout);
RequestOption WithHeader(std::string name, std::string value);
RequestOption WithHeaderAdd(std::string name, std::string value);
RequestOption WithHeaderDel(std::string name);
RequestOption WithQuery(std::string key, std::string value);
RequestOption WithQueryAdd(std::string key, std::string value);
RequestOption WithQueryDel(std::string key);
// Sets the member at the dotted `path` of the JSON body to `raw_json`, leaving every other byte
// as it is; a call without a body starts from an empty object.
RequestOption WithJSONSet(std::string path, std::string raw_json);
RequestOption WithRequestBody(std::string content_type, std::string body);
// A body that can be sent once: a call with it is never retried.
RequestOption WithRequestBody(std::string content_type, std::shared_ptr<http::Body> body);
// A body read from `source` as each attempt is sent, never held whole in memory.
RequestOption WithRequestBody(std::string content_type,
                              std::shared_ptr<const http::BodySource> source);
RequestOption WithResponseBodyInto(DecodeTarget target);
RequestOption WithResponseInto(std::shared_ptr<Reply>* destination);
RequestOption WithMiddleware(std::vector<Middleware> middlewares);
RequestOption WithWebhookKey(std::string key);
RequestOption WithAPIKey(std::string key);
RequestOption WithAuthToken(std::string token);

}  // namespace option

// Options that service methods add to their calls.
RequestOption WithQualifiers(Qualifiers qualifiers);
RequestOption WithConservativeRetries();
RequestOption WithDefaultBaseURL(std::string_view url);

// An option that fails with `error` when applied: how an option whose making failed reports it.
RequestOption ErrorOption(base::Error error);

}  // namespace kiv::sdk

#endif  // KIV_SDK_OPTIONS_H_
