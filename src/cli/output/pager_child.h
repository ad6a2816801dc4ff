// The pager's process: found and started, then waited for and signalled through a pidfd, so
// that its end wakes a poll beside other descriptors, its status comes whatever this process
// does with SIGCHLD, and a signal reaches it and no process that took its number since.
#ifndef KIV_CLI_OUTPUT_PAGER_CHILD_H_
#define KIV_CLI_OUTPUT_PAGER_CHILD_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/base/fd.h>

namespace kiv::cli::output {

// The path of `program` as the run's environment `env` finds it: on its PATH, or on the
// system's default search path where PATH is unset or empty (never the working folder then).
base::Result<std::string> FindPager(const std::string& program, const base::Environment& env);

class PagerChild {
 public:
  // Starts `path` with argv {program} and the environment `env`, `input_fd` as its descriptor
  // 0, every signal at its default.
  static base::Result<PagerChild> Start(const std::string& path, const std::string& program,
                                        std::vector<std::string> env, int input_fd);

  // Waits until the pager has ended, `wake_fd` is readable or `deadline` has passed; the
  // pager's wait status once it has ended (reaped then), else nullopt. A pager that the system
  // reaped by itself (this process started with SIGCHLD ignored) left no status: it counts as
  // one that exited 0.
  base::Result<std::optional<int>> WaitUntil(
      int wake_fd, std::optional<std::chrono::steady_clock::time_point> deadline);
  // Sends `signo` to the pager while it has not been reaped.
  void Signal(int signo);

 private:
  base::Result<std::optional<int>> TryReap();
  PagerChild(pid_t pid, base::Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  pid_t pid_;
  base::Fd pidfd_;
  bool reaped_ = false;
};

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_PAGER_CHILD_H_
