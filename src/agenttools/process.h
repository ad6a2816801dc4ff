// Starting child processes for the tools, without fork in a threaded program: the child's
// descriptors are exactly the ones named, whether or not ours are close-on-exec.
#ifndef KIV_AGENTTOOLS_PROCESS_H_
#define KIV_AGENTTOOLS_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>

namespace kiv::agenttools {

struct ChildLaunch {
  std::string program;                   // absolute path
  std::vector<std::string> argv;         // argv[0] first
  std::vector<std::string> env;          // "NAME=value" entries, the whole environment
  std::string dir;                       // working folder; empty keeps ours
  bool new_session = false;              // leader of a new session and process group
  std::vector<std::pair<int, int>> fds;  // (our descriptor, the child's number)
};

base::Result<pid_t> Spawn(const ChildLaunch& launch);

// A pipe whose two ends are close-on-exec in this process.
base::Status MakePipe(int fds[2]);

// `env` (the run's environment) without the variables new shells must not inherit: every name
// that, upper-cased, begins with "QUORVELID_" (the client's own credentials, keys and work
// secrets).
std::vector<std::string> ScrubbedEnviron(const base::Environment& env);

// "exit status 2", "signal: killed": the text of a child's end as waitpid reported it.
std::string ExitText(int wait_status);

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_PROCESS_H_
