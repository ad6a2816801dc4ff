// One persistent shell slot: a /bin/bash process whose working folder, variables and jobs
// persist from one command to the next. Each command is wrapped so that its output and error
// streams reach two dedicated descriptors of the shell and end with a random sentinel line
// carrying the exit status. A watchdog process kills the shell's whole process group when this
// program goes away, however it ends.
#ifndef KIV_AGENTTOOLS_BASH_SESSION_H_
#define KIV_AGENTTOOLS_BASH_SESSION_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/base/scratch_folder.h>

namespace kiv::sdk::exitstack {
class Stack;
}

namespace kiv::agenttools {

struct AgentToolContext;

inline constexpr std::chrono::milliseconds kBashDefaultTimeout{295'000};

// Payloads of the shell's own failures.
struct CommandTimedOutError : base::ErrorPayload {};  // "bash: command timed out"
struct ShellTerminatedError : base::ErrorPayload {};  // "bash session terminated"
struct ShellGoneError : base::ErrorPayload {};        // the shell died before the command
struct SessionClosedError : base::ErrorPayload {};    // "session closed"

struct BashExecResult {
  std::string text;
  int status = 0;
  base::Status error;
};

// Held by a shared pointer. Commands may be asked from several threads: they run one at a time,
// in turn. `owner` is read by every command and must outlive the session. The owner of the
// session closes it (the destructor ends the shell too).
class BashSession : public std::enable_shared_from_this<BashSession> {
 public:
  explicit BashSession(const AgentToolContext* owner) : owner_(owner) {}
  ~BashSession();
  BashSession(const BashSession&) = delete;
  BashSession& operator=(const BashSession&) = delete;

  // Runs one command; a time-out of zero or less means 295 s.
  BashExecResult Exec(const base::Context& ctx, std::string_view command,
                      std::chrono::nanoseconds timeout);
  // Runs one command, the shell restarted first when asked.
  BashExecResult Run(const base::Context& ctx, std::string_view command,
                     std::chrono::nanoseconds timeout, bool restart);
  // Refuses every later command and ends the shell; the error is that of removing the saved
  // output.
  base::Status Close();
  // Ends the current shell (it stays recorded, so the next command finds it gone) and removes
  // the saved output.
  void KillShell();

  // The exit stack the session's shutdown is registered on; guarded by the tool's lock.
  std::shared_ptr<sdk::exitstack::Stack> ends_with;

  // The process id of the current shell, or -1 (for tests).
  pid_t ShellPid();

 private:
  struct Shell;
  struct RunState;

  base::Status StartShellLocked();
  std::string EndRun(const std::shared_ptr<Shell>& shell, int status, std::string_view note);
  base::Status RemoveSavedOutputLocked();

  const AgentToolContext* owner_;
  // The turn: holding it is the right to run one command.
  std::mutex turn_mu_;
  std::condition_variable turn_cv_;
  bool turn_busy_ = false;

  std::mutex mu_;  // guards everything below; a shell's own state has its own lock
  bool closed_ = false;
  // Held by the shell's threads too, which hold nothing of the session itself.
  std::shared_ptr<Shell> shell_;
  // The folder of the latest full output, removed with the session or when a signal ends the
  // run.
  std::optional<base::ScratchFolder> saved_output_;
};

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_BASH_SESSION_H_
