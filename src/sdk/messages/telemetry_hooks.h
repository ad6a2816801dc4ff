// Where the Messages calls hand their request and reply to telemetry. Until the telemetry layer
// lands the hooks are options that change nothing, so a call's option list already has its
// final shape: span request attributes early, the span recorder last.
#ifndef KIV_SDK_MESSAGES_TELEMETRY_HOOKS_H_
#define KIV_SDK_MESSAGES_TELEMETRY_HOOKS_H_

#include "sdk/request_option.h"

namespace kiv::sdk::messages {

// The request attributes of a create or count-tokens span.
RequestOption WithSpanRequestAttributes();
// The recorder of a create span: the reply's attributes, or the stream's events.
RequestOption WithCreateSpanRecorder();

}  // namespace kiv::sdk::messages

#endif  // KIV_SDK_MESSAGES_TELEMETRY_HOOKS_H_
