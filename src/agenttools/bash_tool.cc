#include "agenttools/bash_tool.h"

#include "agenttools/paths.h"
#include "agenttools/tool_context.h"
#include "agenttools/tool_input.h"
#include "base/work_lease.h"
#include "sdk/exit_stack.h"

namespace kiv::agenttools {
namespace {

constexpr int64_t kMaxTimeoutMs = 295'000;

constexpr std::string_view kShellGoneNotice =
    "[The shell is gone. Call bash with restart set to true to start a new one. It starts in the "
    "original working directory, without the old shell's variables, activated environments and "
    "background jobs.]";

}  // namespace

BashTool::~BashTool() { (void)Close(); }

std::string BashTool::Description() const {
  return "Run a bash command in a persistent shell. State (cwd, env vars) persists across calls.";
}

api::BetaToolInputSchemaParam BashTool::InputSchema() const {
  return MakeSchema(
      R"({"command":{"type":"string","description":"The command to run"},)"
      R"("restart":{"type":"boolean","description":"Restart the persistent shell before running"},)"
      R"("timeout_ms":{"type":"integer","description":"Per-call timeout in milliseconds"}})",
      {});
}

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
  std::string command;
  bool restart = false;
  int64_t timeout_ms = 0;
  auto input = ToolInput::Parse(raw);
  base::Status decoded =
      input ? input->String("command", &command) : base::Status(std::unexpected(input.error()));
  if (decoded) decoded = input->Bool("restart", &restart);
  if (decoded) decoded = input->Int("timeout_ms", &timeout_ms);
  if (!decoded)
    return base::Fail(MakeToolError("invalid bash input: " + decoded.error().message()));
  if (command.empty() && !restart) return base::Fail(MakeToolError("bash: command is required"));
  auto session = Session(ctx);
  if (!session) return base::Fail(MakeToolError("bash: " + session.error().message()));
  std::chrono::nanoseconds timeout = kBashDefaultTimeout;
  if (timeout_ms >= 1 && timeout_ms < kMaxTimeoutMs)
    timeout = std::chrono::milliseconds(timeout_ms);

  BashExecResult r = (*session)->Run(ctx, command, timeout, restart);
  std::string text;
  if (!r.error) {
    const base::Error& e = r.error.error();
    if (e.Is<CommandTimedOutError>() || e.Is<SessionTerminatedError>()) {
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
      lease && lease->save_memory_files && !command.empty()) {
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
