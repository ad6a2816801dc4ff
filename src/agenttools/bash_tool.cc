#include "kiv/agenttools/bash_tool.h"

#include <kiv/agenttools/paths.h>
#include <kiv/agenttools/tool_context.h>
#include <kiv/agenttools/toolset_definitions.h>
#include <kiv/base/work_lease.h>
#include <kiv/sdk/exit_stack.h>

namespace kiv::agenttools {
namespace {

constexpr int64_t kMaxTimeoutMs = 295'000;

constexpr std::string_view kShellGoneNotice =
    "[The shell is gone. Call bash with restart set to true to start a new one. It starts in the "
    "original working directory, without the old shell's variables, activated environments and "
    "background jobs.]";

}  // namespace

BashTool::~BashTool() { (void)Close(); }

std::string BashTool::Description() const { return std::string(kBashTool.description); }

api::BetaToolInputSchemaParam BashTool::InputSchema() const { return SchemaOf(kBashTool); }

std::string BashTool::Name() const { return std::string(kBashTool.name); }

base::Result<std::shared_ptr<BashSession>> BashTool::Session(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (auto err = ctx.Err()) return base::Fail(*err);
  std::shared_ptr<sdk::exitstack::Stack> stack = sdk::exitstack::FromContext(ctx);
  const std::string key = stack ? stack->name : "";
  std::shared_ptr<BashSession>& session = sessions_[key];
  if (session == nullptr) session = std::make_shared<BashSession>(env_);
  if (stack && stack != session->ends_with) {
    session->ends_with = stack;
    // Closing the thread's exit stack ends the thread's shell.
    stack->Push([weak = std::weak_ptr<BashSession>(session)] {
      if (auto s = weak.lock()) s->KillShell();
    });
  }
  return session;
}

base::Result<ContentBlocks> BashTool::Execute(const base::Context& ctx, std::string_view raw) {
  if (env_->unrestricted_paths) return base::Fail(UnrestrictedPathsError());
  KIV_ASSIGN_OR_RETURN(const BashInput in, ParseInput(kBashTool, raw));
  // A restart alone needs no command.
  if (in.command.empty() && !in.restart)
    return base::Fail(MakeToolError("bash: command is required"));
  auto session = Session(ctx);
  if (!session) return base::Fail(MakeToolError("bash: " + session.error().message()));
  std::chrono::nanoseconds timeout = kBashDefaultTimeout;
  if (in.timeout_ms >= 1 && in.timeout_ms < kMaxTimeoutMs)
    timeout = std::chrono::milliseconds(in.timeout_ms);

  BashExecResult r = (*session)->Run(ctx, in.command, timeout, in.restart);
  std::string text;
  if (!r.error) {
    const base::Error& e = r.error.error();
    if (e.Is<CommandTimedOutError>() || e.Is<ShellTerminatedError>()) {
      text = (r.text.empty() ? "(no output)" : r.text) + "\n" + std::string(kShellGoneNotice);
    } else if (e.Is<ShellGoneError>()) {
      return base::Fail(MakeToolError(e.message()));
    } else {
      return base::Fail(MakeToolError("bash: " + e.message()));
    }
  } else {
    text = (r.status != 0 && r.text.empty()) ? "(no output)" : r.text;
  }
  if (auto lease = base::worklease::FromContext(ctx);
      lease && lease->save_memory_files && !in.command.empty()) {
    std::string note = lease->save_memory_files(ctx);
    if (!note.empty()) text = (text.empty() ? "(no output)" : text) + "\n" + note;
  }
  return TextOrError(std::move(text), r.status != 0);
}

base::Status BashTool::Close() {
  std::map<std::string, std::shared_ptr<BashSession>> sessions;
  {
    std::lock_guard lock(mu_);
    sessions.swap(sessions_);
  }
  std::string failures;
  for (auto& [key, session] : sessions) {
    if (auto closed = session->Close(); !closed) {
      if (!failures.empty()) failures += "\n";
      failures += closed.error().message();
    }
  }
  if (!failures.empty()) return base::Fail(failures);
  return {};
}

}  // namespace kiv::agenttools
