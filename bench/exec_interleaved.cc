// Times short commands by running them in turn, round after round, and prints each one's median
// and tenth percentile. Differences of a tenth of a millisecond drown in a virtual machine's
// drift when each command is timed in a block of its own; taking the commands in turn gives
// every one the same share of whatever else the machine is doing.
//   exec_interleaved ROUNDS 'true' 'kiv --version' 'env A=b kiv __complete -- x'
// A command is split at spaces and looked up on PATH; its output goes to /dev/null.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

std::vector<std::string> Words(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Runs one command to its end; returns the wall time in milliseconds, or -1 if it failed.
double RunOnce(const std::vector<std::string>& words, const posix_spawn_file_actions_t& quiet) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    (void)std::fputs("usage: exec_interleaved ROUNDS COMMAND...\n", stderr);
    return 2;
  }
  int rounds = 0;
  std::string_view text = argv[1];
  if (std::from_chars(text.data(), text.data() + text.size(), rounds).ptr !=
          text.data() + text.size() ||
      rounds <= 0) {
    (void)std::fprintf(stderr, "exec_interleaved: ROUNDS must be a positive number\n");
    return 2;
  }
  std::vector<std::vector<std::string>> commands;
  for (int i = 2; i < argc; ++i) commands.push_back(Words(argv[i]));

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

  std::vector<std::vector<double>> times(commands.size());
  for (int round = -rounds / 10; round < rounds; ++round) {  // the first tenth warms up
    for (size_t c = 0; c < commands.size(); ++c) {
      double ms = RunOnce(commands[c], quiet);
      if (ms < 0) {
        (void)std::fprintf(stderr, "exec_interleaved: %s failed\n", argv[c + 2]);
        return 1;
      }
      if (round >= 0) times[c].push_back(ms);
    }
  }
  for (size_t c = 0; c < commands.size(); ++c) {
    std::vector<double>& t = times[c];
    std::sort(t.begin(), t.end());
    (void)std::printf("%.4f %.4f %s\n", t[t.size() / 2], t[t.size() / 10], argv[c + 2]);
  }
  return 0;
}
