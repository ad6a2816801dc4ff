// Trace export for one run of the command line: on when the standard OTLP endpoint variables
// name a collector, off as the standard disabling variables say.
#ifndef KIV_TELEMETRY_EXPORT_SETUP_H_
#define KIV_TELEMETRY_EXPORT_SETUP_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <kiv/base/environment.h>

namespace kiv::telemetry {

// Whether the variables of `env` (the run's environment) turn export on.
bool ExportEnabled(const base::Environment& env);

// Installs the exporting provider (scope forced to `scope_name` and `version`), the W3C
// propagators and the parent of TRACEPARENT, TRACESTATE and BAGGAGE, all as `env` sets them.
// Each problem is one line given to `warn`; a failed exporter, or a thread of export that cannot
// start, leaves the run untraced, its signals as without export. Does nothing when export is off.
void StartExport(std::string_view scope_name, std::string_view version,
                 const base::Environment& env, const std::function<void(const std::string&)>& warn);

// Flushes and stops export within `bound`; a failure is one line given to `warn`. Does nothing
// when StartExport installed nothing.
void FinishExport(std::chrono::milliseconds bound,
                  const std::function<void(const std::string&)>& warn);

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_EXPORT_SETUP_H_
