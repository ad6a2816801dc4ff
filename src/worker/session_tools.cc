/*
 * Adapts the agent tools' session runner to the worker's SessionRunner type: the returned function
 * copies a request's fields into runner options, turns log calls into the worker's log fields and
 * forwards each dispatched call to on_call.
 */
#include "kiv/worker/session_tools.h"

#include <utility>
#include <vector>

#include <kiv/agenttools/session_runner.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/services/sessions.h>

namespace kiv::worker {
namespace {

// Info and a value outside the enumerators both leave the switch and end as kInfo.
Level LevelOf(agenttools::LogLevel level) {
  switch (level) {
    case agenttools::LogLevel::kWarn:
      return Level::kWarn;
    case agenttools::LogLevel::kError:
      return Level::kError;
    case agenttools::LogLevel::kInfo:
      break;
  }
  return Level::kInfo;
}

}  // namespace

SessionRunner SessionToolsRunner() {
  return [](const base::Context& ctx, const SessionRunRequest& request) -> base::Status {
    agenttools::SessionToolRunnerOptions options;
    options.tools = request.tools;
    options.max_idle = request.max_idle;
    options.max_concurrent_calls = request.max_concurrent_calls;
    options.request_options = request.request_options;
    options.on_idle = request.on_idle;
    // The callback captures its own copy of the logger, so it does not depend on the request's
    // lifetime.
    Logger log = request.logger;
    options.logger = [log](agenttools::LogLevel level, std::string_view message,
                           const std::vector<agenttools::SkillLogAttr>& attrs) {
      std::vector<Attr> fields;
      fields.reserve(attrs.size());
      for (const agenttools::SkillLogAttr& a : attrs) fields.emplace_back(a.key, a.value);
      log.Log(LevelOf(level), message, std::move(fields));
    };
    auto on_call = request.on_call;
    // The client pointer is dereferenced unchecked, so callers must set it; it defaults to null.
    return agenttools::RunSessionTools(ctx, request.client->beta().sessions().events,
                                       request.session_id, std::move(options),
                                       [on_call](const agenttools::DispatchedToolCall&) {
                                         // Calling an empty std::function throws, hence the test.
                                         if (on_call) on_call();
                                       });
  };
}

}  // namespace kiv::worker
