#include "telemetry/export_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>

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

base::Status Flush(BatchSpanProcessor& processor, std::chrono::milliseconds bound) {
  return processor.Shutdown(SpanExporter::Clock::now() + bound);
}

// An interrupt or termination would end the process before the after-hook runs, losing the
// spans of the run. While export is on, the first such signal ends the open spans (without a
// status: the user stopped them), flushes within the exit bound, and then takes its usual
// course; a second one takes it at once.
int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signalled = 0;
struct sigaction g_old_int, g_old_term;
bool g_watching = false;

void OnSignal(int signo) {
  if (g_signalled != 0) {
    (void)signal(signo, SIG_DFL);
    (void)raise(signo);
    return;
  }
  g_signalled = 1;
  unsigned char b = static_cast<unsigned char>(signo);
  if (write(g_signal_pipe[1], &b, 1) < 0) {
    (void)signal(signo, SIG_DFL);
    (void)raise(signo);
  }
}

void WatchSignals() {
  if (g_signal_pipe[0] < 0 && pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
  std::thread([fd = g_signal_pipe[0]] {
    unsigned char signo = 0;
    while (read(fd, &signo, 1) != 1) {
      if (errno != EINTR) return;
    }
    EndOpenSpans();
    if (auto processor = TakeRunProcessor()) {
      if (base::Status s = Flush(*processor, kExitBound); !s) {
        std::string line =
            "warning: exporting OpenTelemetry spans failed: " + s.error().message() + "\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
      }
    }
    (void)signal(signo, SIG_DFL);
    (void)raise(signo);
  }).detach();
  struct sigaction on {};
  on.sa_handler = &OnSignal;
  sigemptyset(&on.sa_mask);
  on.sa_flags = SA_RESTART;
  sigaction(SIGINT, &on, &g_old_int);
  sigaction(SIGTERM, &on, &g_old_term);
  g_watching = true;
}

void StopWatchingSignals() {
  if (!g_watching) return;
  g_watching = false;
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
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
  {
    std::lock_guard lock(g_run_mu);
    RunProcessor() = processor;
  }
  InstallProvider(processor, Scope{std::string(scope_name), std::string(version)});
  SetPropagatorsInstalled(true);
  std::optional<SpanContext> parent = ParseTraceparent(base::GetEnv("TRACEPARENT").value_or(""),
                                                       base::GetEnv("TRACESTATE").value_or(""));
  SetProcessParent(parent, ParseBaggage(base::GetEnv("BAGGAGE").value_or("")));
  WatchSignals();
}

void FinishExport(std::chrono::milliseconds bound,
                  const std::function<void(const std::string&)>& warn) {
  std::shared_ptr<BatchSpanProcessor> processor = TakeRunProcessor();
  if (!processor) return;
  StopWatchingSignals();
  base::Status s = Flush(*processor, bound);
  if (!s) warn("warning: exporting OpenTelemetry spans failed: " + s.error().message() + "\n");
}

}  // namespace telemetry
