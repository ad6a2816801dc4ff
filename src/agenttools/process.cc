/*
 * Starts a child program through posix_spawn and turns its end into text. A caller makes pipes
 * with MakePipe, fills a ChildLaunch, with an environment such as ScrubbedEnviron gives, and
 * passes it to Spawn. Closing its own copies of the descriptors and reaping the child stay with
 * the caller, who can hand the wait status to ExitText. Nothing is kept between calls.
 */
#include "kiv/agenttools/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <kiv/base/ascii.h>
#include <kiv/base/child_descriptors.h>
#include <kiv/base/child_signals.h>
#include <kiv/base/files.h>

namespace kiv::agenttools {
namespace {

constexpr std::string_view kScrubbedPrefixes[] = {"QUORVELID_"};

bool Scrubbed(std::string_view entry) {
  // Only the part before "=" is compared, in upper case, so "quorvelid_mode=x" counts as
  // QUORVELID_MODE; an entry without "=" is taken whole as a name.
  std::string name = base::AsciiUpper(entry.substr(0, entry.find('=')));
  for (std::string_view prefix : kScrubbedPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::string SignalName(int sig) {
  // sigdescr_np returns null for a number it does not know, hence the numbered text; SIGKILL gives
  // "Killed", lower-cased to "killed".
  const char* text = ::sigdescr_np(sig);
  return base::AsciiLower(text != nullptr ? text : "signal " + std::to_string(sig));
}

}  // namespace

base::Status MakePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(base::PathError("pipe", "", errno));
  return {};
}

base::Result<pid_t> Spawn(const ChildLaunch& launch) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (launch.new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  base::DefaultSignalsInChild(&attr);
  // A descriptor moved onto a number that another source still needs would be lost: first lift
  // every source above all the numbers in play, then place them. Everything above the child's
  // highest number, the lifted copies among it, is then closed: not all of ours is
  // close-on-exec.
  int high = 0, first_free = 0;
  // With {5, 1} and {7, 2}, high becomes 7 and first_free 3: the sources are copied to 8 and 9,
  // these to 1 and 2, and closing starts at 3.
  for (const auto& [from, to] : launch.fds) {
    high = std::max({high, from, to});
    first_free = std::max(first_free, to + 1);
  }
  for (size_t i = 0; i < launch.fds.size(); ++i) {
    posix_spawn_file_actions_adddup2(&actions, launch.fds[i].first, high + 1 + static_cast<int>(i));
  }
  for (size_t i = 0; i < launch.fds.size(); ++i) {
    posix_spawn_file_actions_adddup2(&actions, high + 1 + static_cast<int>(i),
                                     launch.fds[i].second);
  }
  base::CloseDescriptorsInChildFrom(&actions, first_free);
  if (!launch.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.dir.c_str());

  std::vector<char*> argv, envp;
  for (const std::string& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : launch.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno. The pointers in argv and envp
  // borrow the strings of launch, which must stay unchanged until this returns.
  int rc = ::posix_spawn(&pid, launch.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Fail(base::PathError("fork/exec", launch.program, rc));
  return pid;
}

std::vector<std::string> ScrubbedEnviron(const base::Environment& env) {
  std::vector<std::string> out = env.Entries();
  std::erase_if(out, [](const std::string& entry) { return Scrubbed(entry); });
  return out;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + SignalName(WTERMSIG(status));
  return "exit status unknown";
}

}  // namespace kiv::agenttools
