#include "kiv/http/browser.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <kiv/base/child_descriptors.h>
#include <kiv/base/child_signals.h>
#include <kiv/base/find_executable.h>
#include <kiv/base/thread_start.h>

namespace kiv::http {
namespace {

base::Status OpenWith(const base::Environment& env, const std::string& target) {
  base::Result<std::string> program = base::FindExecutable("xdg-open", env.Value("PATH"));
  // Reported as a failed start reports a missing program.
  if (!program) return base::Fail(fmt::format("exec: \"xdg-open\": {}", std::strerror(ENOENT)));
  std::vector<std::string> entries = env.Entries();
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid;
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener must not read what the user types or pastes meanwhile.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  base::CloseDescriptorsInChildFrom(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  base::DefaultSignalsInChild(&attr);
  int rc = posix_spawn(&pid, program->c_str(), &actions, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Fail(fmt::format("exec: \"xdg-open\": {}", std::strerror(rc)));
  // The opener is under way either way: one that no thread can wait for is left for the system
  // to reap when kiv ends.
  base::Result<std::thread> reaper = base::StartThread([pid] { waitpid(pid, nullptr, 0); });
  if (reaper) reaper->detach();
  return {};
}

}  // namespace

BrowserOpener Browser(base::Environment env) {
  return [env = std::move(env)](const std::string& target) { return OpenWith(env, target); };
}

}  // namespace kiv::http
