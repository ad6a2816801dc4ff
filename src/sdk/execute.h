// Sending a prepared RequestConfig: the attempts through the middleware chain, the retry
// decision and the wait between attempts, the per-attempt time-out, and the routing of the
// outcome into a connection error, an API error, a decoded result or an open reply.
#ifndef KIV_SDK_EXECUTE_H_
#define KIV_SDK_EXECUTE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/transport.h>
#include <kiv/sdk/request_builder.h>
#include <kiv/sdk/request_config.h>

namespace kiv::sdk {

// The single entry point of every API operation: builds the record and sends it.
base::Status ExecuteNewRequest(const base::Context& context, std::string_view method,
                               std::string_view path, const RequestParams& params,
                               DecodeTarget target, const RequestOptions& options);

// Prepares and sends a record made by NewRequestConfig.
base::Status Execute(RequestConfig& config);

// Whether an attempt that ended with `response` (none after a transport failure) may be sent
// again. `replayable` tells whether the request's body can be produced once more.
bool ShouldRetry(const http::Request& request, bool replayable, const http::Response* response);
// The same after the reply's body could not be read.
bool ShouldRetryDroppedBody(const http::Request& request, bool replayable,
                            const http::Response& response);

// The wait a reply asks for in Retry-After-Ms or Retry-After, or none.
std::optional<std::chrono::nanoseconds> ParseRetryAfterHeader(const http::Response* response);
// The wait before the retry that follows attempt `attempt`: the server's wish however long (the
// call's context ends a wait it will not sit out), else the jittered exponential back-off. A
// wish past the clock's range is nanoseconds::max(), which waits until the context ends.
std::chrono::nanoseconds RetryDelay(const http::Response* response, int attempt);

// The largest reply body read whole (to decode it, or for an error); a larger one fails with an
// error naming both sizes. A reply handed over open (a download, a stream) has no such bound.
inline constexpr uint64_t kMaxHeldReplyBytes = uint64_t{1} << 30;

}  // namespace kiv::sdk

#endif  // KIV_SDK_EXECUTE_H_
