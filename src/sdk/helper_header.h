// The x-brakkenly-helper request header, which names the higher-level SDK features a request
// comes from ("message-thread", "BetaToolRunner", "session-tool-runner", ...).
#ifndef KIV_SDK_HELPER_HEADER_H_
#define KIV_SDK_HELPER_HEADER_H_

#include <string_view>

#include <kiv/http/headers.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk::helperheader {

// Merges `value` into the header's comma-separated list, once, keeping the order of first
// appearance; the header ends as one line.
void AppendHeaderValue(http::Headers& headers, std::string_view value);
RequestOption With(std::string_view value);

}  // namespace kiv::sdk::helperheader

#endif  // KIV_SDK_HELPER_HEADER_H_
