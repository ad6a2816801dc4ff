// Where the telemetry layer hooks into the pipeline: every call runs inside its client span
// when tracing is on; a fault of telemetry never changes the call.
#ifndef KIV_SDK_TRACING_H_
#define KIV_SDK_TRACING_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/open_telemetry_config.h>
#include <kiv/sdk/request_option.h>
#include <kiv/telemetry/api_call.h>

namespace kiv::sdk {

// The span of one call as the pipeline hands it around.
struct SpanRecord {
  std::shared_ptr<telemetry::APICall> call;
  // The buffered reply of a decoded call, kept for the reply-body attributes.
  std::optional<std::string> buffered_body;
};

struct RequestConfig;
using SendFunc = std::function<base::Status(const base::Context&, SpanRecord*)>;

// Runs `send` inside the call's span when tracing is on, else directly with no span.
base::Status SendInSpan(RequestConfig& config, const SendFunc& send);

// The tracing settings of `config`, defaulting from the environment its call carries.
telemetry::Options TracingOptions(const RequestConfig& config);

// The tracing settings a call made with `options` would carry, for the spans the SDK opens
// around local work (tool runs, work items): a throwaway record is built from them and never
// sent. When an option fails, tracing is off.
telemetry::Options OpenTelemetryOptions(const base::Context& context,
                                        const RequestOptions& options);

// Adds what `attributes` returns to the start attributes of the call's span.
RequestOption WithSpanRequestAttributes(std::function<telemetry::Attributes()> attributes);

// Records `id` as gen_ai.conversation.id on the call's span.
RequestOption WithOpenTelemetryConversationID(std::string id);

}  // namespace kiv::sdk

#endif  // KIV_SDK_TRACING_H_
