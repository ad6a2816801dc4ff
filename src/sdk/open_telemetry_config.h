// The tracing settings a call's record carries. Apart from sdk/tracing.h, which opens the spans
// and builds records to read them from, so that the record can hold them.
#ifndef KIV_SDK_OPEN_TELEMETRY_CONFIG_H_
#define KIV_SDK_OPEN_TELEMETRY_CONFIG_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/sdk/decode_target.h>
#include <kiv/telemetry/attribute.h>

namespace kiv::sdk {

// The tracing settings of one call.
struct OpenTelemetryConfig {
  std::string span_name;   // "quorvelid.messages.create"
  std::string span_route;  // "/v1/messages"
  std::vector<std::string> span_query_params;
  std::vector<std::string> span_content_query_params;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string platform;
  std::string provider_name;
  std::string conversation_id;
  // The reply target as the operation itself set it, which a caller's option cannot replace:
  // whether the request streamed follows it, and only a reply that still goes there gives the
  // span its reply-body attributes. Not carried to a next page, which sets its own.
  DecodeTarget response_body_into;
  // Further start attributes an operation computes from its request; called once, when the
  // span starts, and only when the call is traced.
  std::function<telemetry::Attributes()> span_request_attributes;
  // Set by a creating operation: given the body of its successful reply, the span attribute
  // that names the created object, or none. The telemetry layer calls it once, inside the span,
  // after the call succeeded. Cleared when a record is cloned, so a following page has none.
  std::function<std::optional<std::pair<std::string, std::string>>(std::string_view body)>
      created_id_hook;
};

}  // namespace kiv::sdk

#endif  // KIV_SDK_OPEN_TELEMETRY_CONFIG_H_
