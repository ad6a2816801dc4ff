#include "kiv/agenttools/tool_context.h"

#include <string>

#include <kiv/base/pipe_signal.h>
#include <kiv/base/quote.h>

namespace kiv::agenttools {
namespace {

// Values with spaces, quotes, equals signs or control bytes are quoted, so a line parses back.
std::string LogValue(std::string_view v) {
  bool plain = !v.empty();
  for (char c : v) {
    if (c <= ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) >= 0x7f) plain = false;
  }
  return plain ? std::string(v) : base::Quote(v);
}

}  // namespace

std::string AgentToolContext::TempDir() const {
  std::string dir = run_env.Value("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

void LogToStderr(LogLevel level, std::string_view message, const std::vector<SkillLogAttr>& attrs) {
  const char* name = level == LogLevel::kError  ? "ERROR"
                     : level == LogLevel::kWarn ? "WARN"
                                                : "INFO";
  std::string line = std::string("level=") + name + " msg=" + LogValue(message);
  for (const SkillLogAttr& a : attrs) line += " " + a.key + "=" + LogValue(a.value);
  line += "\n";
  // A closed error stream drops the record rather than ending the worker by SIGPIPE.
  base::WriteToStderr(line);
}

}  // namespace kiv::agenttools
