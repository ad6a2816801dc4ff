#include "http/browser.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "base/child_signals.h"

extern char** environ;

namespace kiv::http {
namespace {

base::Status DefaultOpener(const std::string& target) {
  pid_t pid;
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener must not read what the user types or pastes meanwhile.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  base::DefaultSignalsInChild(&attr);
  int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Fail(fmt::format("exec: \"xdg-open\": {}", std::strerror(rc)));
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace

BrowserOpener& Browser() {
  static BrowserOpener opener = DefaultOpener;
  return opener;
}

}  // namespace kiv::http
