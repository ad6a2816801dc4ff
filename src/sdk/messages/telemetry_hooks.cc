/*
 * Each hook builds an option whose callback ignores the config it is given and returns success, so
 * requests go unaltered.
 */
#include "sdk/messages/telemetry_hooks.h"

#include "sdk/request_config.h"

namespace kiv::sdk::messages {
namespace {

RequestOption Nothing() {
  return RequestOption::FromFunc([](RequestConfig&) -> base::Status { return {}; });
}

}  // namespace

RequestOption WithSpanRequestAttributes() { return Nothing(); }
RequestOption WithCreateSpanRecorder() { return Nothing(); }

}  // namespace kiv::sdk::messages
