#include "kiv/telemetry/export_setup.h"

#include <memory>
#include <mutex>

#include <kiv/base/ascii.h>
#include <kiv/base/duration.h>
#include <kiv/base/pipe_signal.h>
#include <kiv/base/signal_cleanup.h>
#include <kiv/base/signal_watch.h>
#include <kiv/base/thread_start.h>
#include <kiv/telemetry/batch_processor.h>
#include <kiv/telemetry/otlp_exporter.h>
#include <kiv/telemetry/propagation.h>
#include <kiv/telemetry/provider.h>
#include <kiv/telemetry/resource.h>

namespace kiv::telemetry {
namespace {

constexpr auto kExitBound = std::chrono::seconds(5);

std::mutex g_run_mu;
// The run's processor; the process-wide provider keeps its own reference.
std::shared_ptr<BatchSpanProcessor>& RunProcessor() {
  static auto* p = new std::shared_ptr<BatchSpanProcessor>();
  return *p;
}

std::shared_ptr<BatchSpanProcessor> TakeRunProcessor() {
  std::lock_guard lock(g_run_mu);
  return std::move(RunProcessor());
}

void Flush(BatchSpanProcessor& processor, std::chrono::milliseconds bound,
           const std::function<void(const std::string&)>& warn) {
  base::Status s = processor.Shutdown(base::AddSaturating(SpanExporter::Clock::now(), bound));
  if (!s) warn("warning: exporting OpenTelemetry spans failed: " + s.error().message() + "\n");
}

// An interrupt or termination would end the process before the after-hook runs, losing the
// spans of the run. While export is on, the first such signal ends the run as it would without
// export, the open spans ended (without a status: the user stopped them) and flushed within
// the exit bound before the end; a further signal ends it at once (base::EndBySignalAfter). A
// command that handles interrupts itself watches them inside this watch and ends through the
// after-hook.
std::unique_ptr<base::SignalWatch>& RunWatch() {
  static auto* w = new std::unique_ptr<base::SignalWatch>();
  return *w;
}

void OnExportSignal(int signo) {
  base::EndBySignalAfter(signo, [] {
    EndOpenSpans();
    if (auto processor = TakeRunProcessor()) {
      Flush(*processor, kExitBound, [](const std::string& line) { base::WriteToStderr(line); });
    }
  });
}

}  // namespace

bool ExportEnabled(const base::Environment& env) {
  bool endpoint = !env.Value("OTEL_EXPORTER_OTLP_ENDPOINT").empty() ||
                  !env.Value("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT").empty();
  if (!endpoint) return false;
  if (base::AsciiLower(env.Value("OTEL_SDK_DISABLED")) == "true") return false;
  if (base::AsciiLower(env.Value("OTEL_TRACES_EXPORTER")) == "none") return false;
  return true;
}

void StartExport(std::string_view scope_name, std::string_view version,
                 const base::Environment& env,
                 const std::function<void(const std::string&)>& warn) {
  if (!ExportEnabled(env)) return;
  auto off = [&](const base::Error& why) {
    warn("warning: OpenTelemetry tracing is off: " + why.message() + "\n");
  };
  auto settings = OtlpSettings::FromEnvironment(env);
  if (!settings) {
    off(settings.error());
    return;
  }
  ResourceResult resource = NewResource(env);
  settings->resource = std::move(resource.attributes);
  auto exporter = NewOtlpExporter(std::move(*settings));
  if (!exporter) {
    off(exporter.error());
    return;
  }
  if (resource.error) {
    warn("warning: incomplete OpenTelemetry resource: " + resource.error->message() + "\n");
  }
  // Both threads start before anything is installed, the watch first: when either cannot, the
  // run goes on untraced, its signals acting as without export.
  auto watch =
      base::ThreadStartAsError([] { return std::make_unique<base::SignalWatch>(&OnExportSignal); });
  if (!watch) {
    off(watch.error());
    return;
  }
  auto processor =
      BatchSpanProcessor::Start(std::move(*exporter), BatchSettings::FromEnvironment(env));
  if (!processor) {
    off(processor.error());
    return;
  }
  {
    std::lock_guard lock(g_run_mu);
    RunProcessor() = *processor;
  }
  InstallProvider(*processor, Scope{std::string(scope_name), std::string(version)});
  SetPropagatorsInstalled(true);
  std::optional<SpanContext> parent =
      ParseTraceparent(env.Value("TRACEPARENT"), env.Value("TRACESTATE"));
  SetProcessParent(parent, ParseBaggage(env.Value("BAGGAGE")));
  std::lock_guard lock(g_run_mu);
  RunWatch() = std::move(*watch);
}

void FinishExport(std::chrono::milliseconds bound,
                  const std::function<void(const std::string&)>& warn) {
  std::unique_ptr<base::SignalWatch> watch;
  {
    std::lock_guard lock(g_run_mu);
    watch = std::move(RunWatch());
  }
  // Its end waits for its thread: a run whose work ended after a signal came ends there, by
  // that signal, once the flush is done.
  watch.reset();
  if (std::shared_ptr<BatchSpanProcessor> processor = TakeRunProcessor()) {
    Flush(*processor, bound, warn);
  }
}

}  // namespace kiv::telemetry
