// The process-wide tracing platform: the tracer provider (off until export is installed), the
// text-map propagator (none until then), the parent taken from the environment, the error
// handler, and spans carried in contexts.
#ifndef KIV_TELEMETRY_PROVIDER_H_
#define KIV_TELEMETRY_PROVIDER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/telemetry/span.h>

namespace kiv::telemetry {

// W3C baggage entries, in order, values decoded.
using Baggage = std::vector<std::pair<std::string, std::string>>;

// Installs a provider whose spans record and go to `processor`. With `forced_scope`, every span
// is recorded under that scope whatever its tracer asked for.
void InstallProvider(std::shared_ptr<SpanProcessor> processor, std::optional<Scope> forced_scope);
// Back to spans that do not record.
void UninstallProvider();
bool ProviderInstalled();

// The W3C trace-context and baggage propagators, process-wide; off by default.
void SetPropagatorsInstalled(bool installed);
bool PropagatorsInstalled();

// The parent and baggage of spans started in a context that carries none (the run's parent).
void SetProcessParent(std::optional<SpanContext> parent, Baggage baggage);
// `context` cut off from the run's parent: a span started in it, or below it, with no span of
// its own to follow starts a trace of its own, and requests under it carry no baggage.
base::Context WithoutRunParent(const base::Context& context);
// Whether `context` was cut off from the run's parent.
bool CutFromRunParent(const base::Context& context);

// Where faults of telemetry are reported; by default they are dropped.
void SetErrorHandler(std::function<void(const base::Error&)> handler);
void ReportError(const base::Error& error);

// `context` with `span` as its current span.
base::Context ContextWithSpan(const base::Context& context, std::shared_ptr<Span> span);
// The context's current span, or null.
std::shared_ptr<Span> SpanFromContext(const base::Context& context);

// Starts a span of `kind` as a child of the context's span (or of the run's parent). It records
// when a provider is installed and the parent is not an unsampled one.
std::shared_ptr<Span> StartSpan(const Scope& scope, std::string name, SpanKind kind,
                                const base::Context& parent, Attributes attributes);

// Ends every recording span still open, without a status: what an interrupted run leaves
// behind, so it can still be exported.
void EndOpenSpans();

// The headers the installed propagators write for `span` (none when not installed): traceparent,
// tracestate when present, and the run's baggage when there is any and `with_baggage` is set.
std::vector<std::pair<std::string, std::string>> InjectHeaders(const Span& span,
                                                               bool with_baggage = true);

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_PROVIDER_H_
