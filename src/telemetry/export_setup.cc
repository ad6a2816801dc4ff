#include "telemetry/export_setup.h"

#include <memory>

#include "base/env.h"
#include "telemetry/batch_processor.h"
#include "telemetry/otlp_exporter.h"
#include "telemetry/propagation.h"
#include "telemetry/provider.h"
#include "telemetry/resource.h"

namespace telemetry {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The run's processor; the process-wide provider keeps its own reference.
std::shared_ptr<BatchSpanProcessor>& RunProcessor() {
  static auto* p = new std::shared_ptr<BatchSpanProcessor>();
  return *p;
}

}  // namespace

bool ExportEnabled() {
  bool endpoint = !base::GetEnv("OTEL_EXPORTER_OTLP_ENDPOINT").value_or("").empty() ||
                  !base::GetEnv("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT").value_or("").empty();
  if (!endpoint) return false;
  if (Lower(base::GetEnv("OTEL_SDK_DISABLED").value_or("")) == "true") return false;
  if (Lower(base::GetEnv("OTEL_TRACES_EXPORTER").value_or("")) == "none") return false;
  return true;
}

void StartExport(std::string_view scope_name, std::string_view version,
                 const std::function<void(const std::string&)>& warn) {
  if (!ExportEnabled()) return;
  auto settings = OtlpSettings::FromEnvironment();
  if (!settings) {
    warn("warning: OpenTelemetry tracing is off: " + settings.error().message() + "\n");
    return;
  }
  ResourceResult resource = NewResource();
  settings->resource = std::move(resource.attributes);
  auto exporter = NewOtlpExporter(std::move(*settings));
  if (!exporter) {
    warn("warning: OpenTelemetry tracing is off: " + exporter.error().message() + "\n");
    return;
  }
  if (resource.error) {
    warn("warning: incomplete OpenTelemetry resource: " + resource.error->message() + "\n");
  }
  auto processor =
      std::make_shared<BatchSpanProcessor>(std::move(*exporter), BatchSettings::FromEnvironment());
  RunProcessor() = processor;
  InstallProvider(processor, Scope{std::string(scope_name), std::string(version)});
  SetPropagatorsInstalled(true);
  std::optional<SpanContext> parent = ParseTraceparent(base::GetEnv("TRACEPARENT").value_or(""),
                                                       base::GetEnv("TRACESTATE").value_or(""));
  SetProcessParent(parent, ParseBaggage(base::GetEnv("BAGGAGE").value_or("")));
}

void FinishExport(std::chrono::milliseconds bound,
                  const std::function<void(const std::string&)>& warn) {
  std::shared_ptr<BatchSpanProcessor> processor = std::move(RunProcessor());
  if (!processor) return;
  base::Status s = processor->Shutdown(SpanExporter::Clock::now() + bound);
  if (!s) warn("warning: exporting OpenTelemetry spans failed: " + s.error().message() + "\n");
}

}  // namespace telemetry
