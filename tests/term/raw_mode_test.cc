#include "term/raw_mode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <kiv/base/abrupt_end.h>

#include "../base/child_signals.h"
#include "pseudo_terminal.h"

namespace kiv::term {
namespace {

// The tests put the pseudo-terminal's far end into raw mode.
class RawModeTest : public PseudoTerminalTest {
 protected:
  // What the program wrote to the terminal (the cursor switches).
  std::string Drain() {
    std::string out;
    fcntl(controller_, F_SETFL, O_NONBLOCK);
    char buf[256];
    ssize_t n;
    while ((n = read(controller_, buf, sizeof(buf))) > 0) out.append(buf, n);
    return out;
  }
};

TEST_F(RawModeTest, EntersAndRestores) {
  {
    auto raw = RawMode::Enter(terminal_, terminal_);
    ASSERT_TRUE(raw.has_value()) << raw.error().message();
    termios t = Now();
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_FALSE(RawMode::Enter(terminal_, terminal_).has_value());  // one at a time
  }
  EXPECT_TRUE(Restored());
  EXPECT_EQ(Drain(), "\x1b[?25l\x1b[?25h");
}

TEST_F(RawModeTest, FailsOnWhatIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(RawMode::Enter(fds[0], fds[1]).has_value());
  close(fds[0]);
  close(fds[1]);
}

TEST_F(RawModeTest, SignalsRestoreTheTerminalBeforeTheProcessDies) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      testing::DefaultSignals({signo});
      auto raw = RawMode::Enter(terminal_, terminal_);
      if (!raw) _exit(2);
      (void)raise(signo);
      _exit(3);  // not reached: the signal ends the child
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << signo;
    EXPECT_EQ(WTERMSIG(status), signo);
    EXPECT_TRUE(Restored()) << signo;
    EXPECT_EQ(Drain(), "\x1b[?25l\x1b[?25h") << signo;
  }
}

TEST_F(RawModeTest, ModesSwitchedOnAreSwitchedOffOnEveryWayOut) {
  {
    auto raw = RawMode::Enter(terminal_, terminal_, "<on>", "<off>");
    ASSERT_TRUE(raw.has_value()) << raw.error().message();
  }
  EXPECT_EQ(Drain(), "\x1b[?25l<on><off>\x1b[?25h");

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing::DefaultSignals({SIGTERM});
    auto raw = RawMode::Enter(terminal_, terminal_, "<on>", "<off>");
    if (!raw) _exit(2);
    (void)raise(SIGTERM);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(Restored());
  EXPECT_EQ(Drain(), "\x1b[?25l<on><off>\x1b[?25h");

  EXPECT_FALSE(RawMode::Enter(terminal_, terminal_, "", std::string(100, 'x')).has_value());
}

TEST_F(RawModeTest, AnEndingThatUnwindsNothingRestoresTheTerminalFirst) {
  // As the terminate handler's refusal ends the process: the hooks, then _exit, no destructor.
  // Output on a descriptor of its own is pointed at /dev/null by the hooks before they restore.
  struct Case {
    const char* name;
    bool own_output;  // on standard output, apart from the input
    bool reopens;     // the terminal can be opened a second time
  } cases[] = {
      {"input and output on one descriptor", false, true},
      {"output of its own", true, true},
      {"output of its own, on a terminal that cannot be reopened", true, false},
  };
  int status = 0;
  for (const Case& c : cases) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!c.reopens) FailTerminalReopenForTesting();
      int output = terminal_;
      if (c.own_output) output = dup2(terminal_, STDOUT_FILENO);
      auto raw = RawMode::Enter(terminal_, output, "<on>", "<off>");
      if (!raw) _exit(2);
      base::RunAbruptEndHooks();
      _exit(0);
    }
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
    EXPECT_TRUE(Restored()) << c.name;
    EXPECT_EQ(Drain(), "\x1b[?25l<on><off>\x1b[?25h") << c.name;
  }

  // Once a RawMode has restored the terminal, the hook has nothing left to do. In a child too:
  // once the hooks have run, the process is ending, and no view starts in it any more.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      (void)RawMode::Enter(terminal_, terminal_, "<on>", "<off>");
    }
    base::RunAbruptEndHooks();
    _exit(0);
  }
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(Drain(), "\x1b[?25l<on><off>\x1b[?25h");
}

}  // namespace
}  // namespace kiv::term
