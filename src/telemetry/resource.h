// The resource of exported spans: service.name "kiv", then the standard resource variables,
// then this library's own telemetry attributes; a later source replaces an earlier key.
#ifndef KIV_TELEMETRY_RESOURCE_H_
#define KIV_TELEMETRY_RESOURCE_H_

#include <optional>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/telemetry/attribute.h>

namespace kiv::telemetry {

struct ResourceResult {
  Attributes attributes;
  std::optional<base::Error> error;  // a source that could not be read whole
};

// The process's resource: its fixed attributes with OTEL_RESOURCE_ATTRIBUTES and
// OTEL_SERVICE_NAME of `env` (the run's environment) applied.
ResourceResult NewResource(const base::Environment& env);

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_RESOURCE_H_
