// What the background query leaves on the terminal for the shell, when the terminal answers at
// once, late or never and a Ctrl-C ends the query, with keys typed meanwhile. A child process
// on a pseudo-terminal of its own runs the query; the test plays the terminal and the user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <kiv/base/files.h>
#include <kiv/base/signal_cleanup.h>

#include "../base/child_signals.h"
#include "pseudo_terminal.h"
#include "term/background.h"
#include "term/color.h"

namespace kiv::term {
namespace {

using std::chrono::steady_clock;

constexpr char kQuery[] = "\x1b]11;?\x07\x1b[6n";
constexpr char kDarkAnswer[] = "\x1b]11;rgb:0000/0000/0000\x07\x1b[1;1R";
constexpr char kLightAnswer[] = "\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b[12;80R";
constexpr char kCtrlC[] = "\x03";
constexpr char kTyped[] = "echo typed\r";
constexpr int kTypedBytes = sizeof kTyped - 1;
constexpr int kDark = 10;
constexpr int kLight = 11;

[[noreturn]] void QueryAndSayTheBackground() {
  SetHasDarkBackground(true);
  DetectBackground();
  _exit(HasDarkBackground() ? kDark : kLight);
}

// What the test does once it has seen the query, in order.
enum class Act {
  kSend,                  // `text`, as the terminal or the user
  kWaitOutTheHalfSecond,  // past what an ending may wait for the answer
  kWaitUntilRead,         // the child has read all that was sent, but the Ctrl-Cs
};
struct Step {
  Act act;
  std::string text;  // for kSend
};

struct Ending {
  int status = -1;  // as waitpid gives it
  std::string received;
  int unread = -1;  // bytes left in the terminal's input queue for whoever reads it next
};

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
bool DiedOf(int status, int signo) { return WIFSIGNALED(status) && WTERMSIG(status) == signo; }

// Bytes `child` has read so far, of any file; it reads none but the terminal's.
long BytesRead(pid_t child) {
  std::string io = base::ReadFile("/proc/" + std::to_string(child) + "/io").value_or("");
  size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::stol(io.substr(at + 7));
}

class BackgroundEndingTest : public PseudoTerminalTest {
 protected:
  // Runs the query in a child whose controlling terminal is the pseudo-terminal, takes `steps`
  // once the whole query has been received, and once the child has ended waits (for a few
  // seconds at most) until the terminal holds `want_unread` bytes for the next reader.
  Ending Run(const std::vector<Step>& steps, int want_unread) {
    pid_t child = fork();
    if (child == 0) {
      close(controller_);
      setsid();
      ioctl(terminal_, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) dup2(terminal_, fd);
      // As a shell starts a job in the foreground, even where the test runs in the background.
      testing::DefaultSignals({SIGINT});
      base::InstallSignalCleanup();
      QueryAndSayTheBackground();
    }
    Ending ending;
    auto deadline = steady_clock::now() + std::chrono::seconds(10);
    auto read_on = [&](int timeout_ms) {
      pollfd p{controller_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return false;
      char buf[256];
      ssize_t n = read(controller_, buf, sizeof buf);
      if (n > 0) ending.received.append(buf, static_cast<size_t>(n));
      return n > 0;
    };
    while (ending.received.find(kQuery) == std::string::npos && steady_clock::now() < deadline) {
      read_on(20);
    }
    auto query_seen = steady_clock::now();
    long readable_sent = 0;
    for (const Step& step : steps) {
      switch (step.act) {
        case Act::kSend:
          (void)!write(controller_, step.text.data(), step.text.size());
          // A Ctrl-C is taken by the terminal, as a signal for the child.
          if (step.text != kCtrlC) readable_sent += static_cast<long>(step.text.size());
          break;
        case Act::kWaitOutTheHalfSecond:
          // Counted from the query's write, which came before the test saw it.
          std::this_thread::sleep_until(query_seen + std::chrono::milliseconds(500));
          break;
        case Act::kWaitUntilRead:
          for (long read = BytesRead(child);
               read >= 0 && read < readable_sent && steady_clock::now() < deadline;
               read = BytesRead(child)) {
            std::this_thread::yield();
          }
          break;
      }
    }
    while (waitpid(child, &ending.status, WNOHANG) != child) {
      read_on(20);
      if (steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &ending.status, 0);
        ADD_FAILURE() << "the child did not end; received: " << ending.received;
        break;
      }
    }
    // The terminal takes in what was sent on its own time, in order: once it holds a newline
    // sent last, it has taken in everything before it, and a line left unfinished counts too.
    (void)!write(controller_, "\n", 1);
    int queued = -1;
    do {
      while (read_on(1)) {
      }
      ioctl(terminal_, FIONREAD, &queued);
    } while (queued != want_unread + 1 && steady_clock::now() < deadline);
    ending.unread = queued - 1;
    return ending;
  }
};

TEST_F(BackgroundEndingTest, TheShellGetsTheKeysTypedAfterTheAnswer) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int status;  // an exit code, or minus the signal that ended the child
    int unread;
  } cases[] = {
      // The read stops at the answer's last byte, also without an ending: the keys are left
      // for the view.
      {"answered at once", {{Act::kSend, std::string(kLightAnswer) + kTyped}}, kLight, kTypedBytes},
      {"never answered",
       {{Act::kWaitOutTheHalfSecond, ""}, {Act::kSend, kCtrlC}, {Act::kSend, kTyped}},
       -SIGINT,
       kTypedBytes},
      {"answered late",
       {{Act::kSend, kCtrlC}, {Act::kSend, std::string(kDarkAnswer) + kTyped}},
       -SIGINT,
       kTypedBytes},
      // Keys typed before a late answer are read out with it: no byte read can be given back.
      // An R among them does not end the read-out early.
      {"answered after keys",
       {{Act::kSend, kCtrlC},
        {Act::kSend, "Run\r"},
        {Act::kWaitUntilRead, ""},
        {Act::kSend, kDarkAnswer}},
       -SIGINT,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ending e = Run(c.steps, c.unread);
    if (c.status < 0) {
      EXPECT_TRUE(DiedOf(e.status, -c.status)) << e.status;
    } else {
      EXPECT_TRUE(ExitedWith(e.status, c.status)) << e.status;
    }
    EXPECT_EQ(e.unread, c.unread);
    // Nothing of the answer was echoed; keys left unread may have been, once echo was back.
    EXPECT_EQ(e.received.substr(0, sizeof kQuery - 1), kQuery);
    EXPECT_EQ(e.received.find("rgb"), std::string::npos) << e.received;
    EXPECT_TRUE(Restored());
    tcflush(terminal_, TCIFLUSH);
  }
}

}  // namespace
}  // namespace kiv::term
