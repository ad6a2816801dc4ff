// Endings that come at once on several threads while the terminal is being given back: a child
// process on a pseudo-terminal of its own holds the restore (through its test hook) while a
// second ending comes, and what the terminal received and its settings are checked once the
// child has ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <kiv/base/pipe_signal.h>
#include <kiv/base/signal_cleanup.h>

#include "../base/child_signals.h"
#include "../term/pseudo_terminal.h"
#include "cli/root/out_of_memory.h"
#include "term/background.h"
#include "term/raw_mode.h"
#include "term/terminal_restore.h"

namespace kiv::cli::root {
namespace {

constexpr char kMessage[] = "out of memory: kiv stopped before it finished\r\n";
constexpr char kEnter[] = "\x1b[?25l<on>";
constexpr char kLeave[] = "<off>\x1b[?25h";
constexpr char kQuery[] = "\x1b]11;?\x07\x1b[6n";
constexpr char kAnswer[] = "\x1b]11;rgb:0000/0000/0000\x07\x1b[1;1R";

// The child's side. The hook tells the test (through g_held_fd) and the child's other thread
// (through g_held) that the restore has begun; a restore held once is let go as soon as another
// ending waits for it.
std::atomic<bool> g_held{false};
int g_held_fd = -1;
int g_go_fd = -1;  // readable once the test has seen the background query

void MarkHeld() {
  g_held.store(true);
  if (g_held_fd >= 0) (void)!write(g_held_fd, "h", 1);
}
void Pause(int milliseconds) {
  timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}
// Set once another ending has begun to wait for the held restore.
std::atomic<bool> g_waited{false};
int g_waited_fd = -1;  // tells the test when that began
void NoteWait() {
  if (!g_waited.exchange(true) && g_waited_fd >= 0) (void)!write(g_waited_fd, "w", 1);
}
void HoldOnce() {
  if (g_held.load()) return;
  MarkHeld();
  while (!g_waited.load()) Pause(1);
}
void HoldForEver() {
  MarkHeld();
  for (;;) pause();
}
void SignalOwnThreadOnce() {
  if (g_held.exchange(true)) return;
  (void)raise(SIGTERM);  // on this very thread, in the middle of its restore
}
void WaitUntilHeld() {
  while (!g_held.load()) std::this_thread::yield();
}
void WaitForGo() {
  char byte;
  (void)!read(g_go_fd, &byte, 1);
}
[[noreturn]] void RunOutOfMemory() { throw std::bad_alloc(); }
[[noreturn]] void RunOutOnceHeld() {
  WaitUntilHeld();
  RunOutOfMemory();
}
[[noreturn]] void Forever() {
  for (;;) pause();
}

base::Result<std::unique_ptr<term::RawMode>> EnterView() {
  return term::RawMode::Enter(STDIN_FILENO, STDOUT_FILENO, "<on>", "<off>");
}

// Two threads run out of memory at once while the view is shown: the first one's restore is
// held, and the second comes meanwhile.
[[noreturn]] void TwoThreadsRunOutDuringTheView() {
  auto view = EnterView();
  std::thread first(RunOutOfMemory);
  std::thread second(RunOutOnceHeld);
  Forever();
}

// The same during the query of the terminal's background, which the test answers only once the
// restore is held.
[[noreturn]] void TwoThreadsRunOutDuringTheQuery() {
  std::thread first([] {
    WaitForGo();
    RunOutOfMemory();
  });
  std::thread second(RunOutOnceHeld);
  term::DetectBackground();
  Forever();
}

// A termination (sent by the test once it has the query) ends the query's only thread.
[[noreturn]] void QueryUntilEnded() {
  term::DetectBackground();
  _exit(3);  // the test ends it before the query does
}

// The view ends as the user quit it, and a termination comes while its terminal is restored.
[[noreturn]] void NormalEndSignalledOnAnotherThread() {
  std::thread other([] {
    WaitUntilHeld();
    (void)raise(SIGTERM);
    Forever();
  });
  { auto view = EnterView(); }
  Forever();  // the signal ends the process once the view's terminal is back
}

[[noreturn]] void NormalEndSignalledOnItsOwnThread() {
  { auto view = EnterView(); }
  _exit(3);  // not reached: the hook's signal ends the process
}

// A thread runs out of memory while the view is entered: its restore comes after the terminal
// was changed, never between the restore's arming and the change.
std::atomic<bool> g_run_out{false};
void RunOutAsTheViewIsEntered() {
  term::SetArmHookForTesting(nullptr);
  g_run_out.store(true);
  while (!g_waited.load() && !g_held.load()) Pause(1);
}
[[noreturn]] void AThreadRunsOutAsTheViewIsEntered() {
  std::thread other([] {
    while (!g_run_out.load()) Pause(1);
    RunOutOfMemory();
  });
  term::SetArmHookForTesting(&RunOutAsTheViewIsEntered);
  auto view = EnterView();
  Forever();
}

// Whether the process or thread `pid` sleeps (blocked in a call).
bool Sleeping(pid_t pid) {
  std::string stat;
  char buf[512];
  int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n > 0) stat.assign(buf, static_cast<size_t>(n));
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

// The view is entered on main as another thread's ending begins, once that ending has found
// nothing to give back: the view must not change the terminal behind it.
std::atomic<pid_t> g_main{0};
std::atomic<bool> g_may_enter{false};
std::atomic<bool> g_entering{false};
std::atomic<bool> g_entered{false};
void EnterAsTheEndBegins() {
  g_may_enter.store(true);
  while (!g_entering.load()) Pause(1);
  while (!g_entered.load() && !Sleeping(g_main.load())) Pause(1);
}
[[noreturn]] void TheViewIsEnteredAsAThreadsEndBegins() {
  g_main.store(gettid());
  base::SetEndingHookForTesting(&EnterAsTheEndBegins);
  std::thread other(RunOutOfMemory);
  while (!g_may_enter.load()) Pause(1);
  g_entering.store(true);
  auto view = EnterView();
  g_entered.store(true);
  Forever();
}

// The view goes on drawing on main while another thread runs out: once that ending has begun,
// no frame reaches the terminal.
std::atomic<bool> g_drew{false};
void HoldUntilDrawn() {
  MarkHeld();
  while (!g_drew.load()) Pause(1);
}
[[noreturn]] void TheViewDrawsAsAThreadRunsOut() {
  auto view = EnterView();
  std::thread other(RunOutOfMemory);
  WaitUntilHeld();
  for (;;) {
    (void)!write(STDOUT_FILENO, "<frame>", 7);
    g_drew.store(true);
    Pause(1);
  }
}

// Main's own refusal (memory ran out under RunWithinMemory) while another thread runs out.
[[noreturn]] void MainRefusesAsAnotherThreadRunsOut() {
  std::thread other(RunOutOnceHeld);
  base::Status status = RunWithinMemory([]() -> base::Status {
    auto view = EnterView();
    RunOutOfMemory();
  });
  base::WriteToStderr(status.error().message());
  base::WriteToStderr("\n");
  _exit(1);
}

using Clock = std::chrono::steady_clock;

// A view whose terminal takes no more output: its frame's write blocks.
[[noreturn]] void ViewWritesToATerminalThatNeverReads() {
  auto view = EnterView();
  const std::string frame(1 << 16, 'x');
  MarkHeld();
  for (;;) (void)!write(STDOUT_FILENO, frame.data(), frame.size());
}

// The view ends as the user quit it once its terminal is full: the restore's writes block.
[[noreturn]] void QuitOnATerminalThatNeverReads() {
  {
    auto view = EnterView();
    // Full once it has taken nothing for a moment: the terminal moves what it holds between its
    // buffers on its own for a while after a write.
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    (void)fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
    const std::string frame(1024, 'x');
    pollfd room{STDOUT_FILENO, POLLOUT, 0};
    do {
      while (write(STDOUT_FILENO, frame.data(), frame.size()) > 0 || errno == EINTR) {
      }
    } while (poll(&room, 1, 200) > 0);
    (void)fcntl(STDOUT_FILENO, F_SETFL, flags);
    MarkHeld();
  }
  _exit(3);  // not reached while the terminal reads nothing
}

// An interrupt the process ignores (a background job's) leaves the view as it is.
[[noreturn]] void IgnoredInterruptDuringTheView() {
  (void)signal(SIGINT, SIG_IGN);
  {
    auto view = EnterView();
    (void)raise(SIGINT);
    termios now{};
    tcgetattr(STDIN_FILENO, &now);
    if ((now.c_lflag & ECHO) != 0) _exit(6);  // given back while the view went on
  }
  _exit(5);
}

struct Ending {
  int status = -1;  // as waitpid gives it
  std::string received;
  int unread = -1;             // bytes left in the terminal's input queue for whoever reads it next
  Clock::time_point waited{};  // when an ending began to wait for the held restore
  Clock::time_point ended{};
};

long MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

class EndingsTest : public term::PseudoTerminalTest {
 protected:
  // Runs `scenario` in a child whose controlling terminal is the pseudo-terminal. The test
  // answers the background query once the restore is held (`answer`), and sends a termination
  // once it has read the whole query (`terminate_on_query`).
  Ending Run(void (*hook)(), void (*scenario)(), bool answer = false,
             bool terminate_on_query = false) {
    int held[2], go[2];
    EXPECT_EQ(pipe2(held, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(go, O_CLOEXEC), 0);
    pid_t child = fork();
    if (child == 0) {
      close(controller_);
      close(held[0]);
      close(go[1]);
      g_held_fd = held[1];
      g_waited_fd = held[1];
      g_go_fd = go[0];
      setsid();
      ioctl(terminal_, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) dup2(terminal_, fd);
      testing::DefaultSignals({SIGTERM});
      base::InstallSignalCleanup();
      EndOutOfMemoryAsRefusal();
      term::SetRestoreHookForTesting(hook);
      term::SetWaitHookForTesting(&NoteWait);
      scenario();
      _exit(4);
    }
    close(held[1]);
    close(go[0]);
    Ending ending;
    bool query_seen = false;
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      // Reaped once; what it wrote before it ended is read on after that.
      if (!ended) {
        ended = waitpid(child, &ending.status, WNOHANG) == child;
        if (ended) ending.ended = Clock::now();
      }
      pollfd fds[2] = {{controller_, POLLIN, 0}, {held[0], POLLIN, 0}};
      (void)poll(fds, 2, ended ? 0 : 20);
      if (fds[0].revents & POLLIN) {
        char buf[256];
        ssize_t n = read(controller_, buf, sizeof buf);
        if (n > 0) ending.received.append(buf, static_cast<size_t>(n));
        if (!query_seen && ending.received.find(kQuery) != std::string::npos) {
          query_seen = true;
          (void)!write(go[1], "g", 1);
          if (terminate_on_query) kill(child, SIGTERM);
        }
        continue;  // everything the terminal received, before the end is judged
      }
      if (fds[1].revents & POLLIN) {
        char byte = 0;
        if (read(held[0], &byte, 1) != 1) continue;
        if (byte == 'w') ending.waited = Clock::now();
        if (byte == 'h' && answer) (void)!write(controller_, kAnswer, sizeof kAnswer - 1);
        continue;
      }
      if (ended) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &ending.status, 0);
        ADD_FAILURE() << "the child did not end; received: " << ending.received;
        break;
      }
    }
    close(held[0]);
    close(go[1]);
    ioctl(terminal_, FIONREAD, &ending.unread);
    return ending;
  }
};

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
bool DiedOf(int status, int signo) { return WIFSIGNALED(status) && WTERMSIG(status) == signo; }

TEST_F(EndingsTest, TwoThreadsRunningOutGiveTheViewBackBeforeOneMessage) {
  struct Case {
    const char* name;
    void (*scenario)();
    void (*hook)() = &HoldOnce;
  } cases[] = {
      {"two threads", &TwoThreadsRunOutDuringTheView},
      {"main's refusal and a thread", &MainRefusesAsAnotherThreadRunsOut},
      {"a thread as the view is entered", &AThreadRunsOutAsTheViewIsEntered},
      {"a thread as the view draws on", &TheViewDrawsAsAThreadRunsOut, &HoldUntilDrawn},
  };
  for (const Case& c : cases) {
    Ending e = Run(c.hook, c.scenario);
    EXPECT_TRUE(ExitedWith(e.status, 1)) << c.name << " " << e.status;
    EXPECT_EQ(e.received, std::string(kEnter) + kLeave + kMessage) << c.name;
    EXPECT_TRUE(Restored()) << c.name;
  }
}

TEST_F(EndingsTest, AViewEnteredAsAnEndingBeginsNeverChangesTheTerminal) {
  Ending e = Run(nullptr, &TheViewIsEnteredAsAThreadsEndBegins);
  EXPECT_TRUE(ExitedWith(e.status, 1)) << e.status;
  EXPECT_EQ(e.received, kMessage);
  EXPECT_TRUE(Restored());
}

TEST_F(EndingsTest, ARestoreThatNeverFinishesHoldsTheEndForAMomentOnly) {
  Ending e = Run(&HoldForEver, &TwoThreadsRunOutDuringTheView);
  EXPECT_TRUE(ExitedWith(e.status, 1)) << e.status;
  // Nothing was put back (the restore never went on), but the end came, with its message, whose
  // line ends for a terminal left raw.
  EXPECT_EQ(e.received, std::string(kEnter) + kMessage);
  // About a second after the other ending began to wait for the restore.
  ASSERT_NE(e.waited, Clock::time_point{});
  const long waited = MillisecondsBetween(e.waited, e.ended);
  EXPECT_GE(waited, 900);
  EXPECT_LE(waited, 2500);
}

TEST_F(EndingsTest, AnEndDuringTheBackgroundQueryReadsTheLateAnswerAndRestoresFirst) {
  {
    SCOPED_TRACE("two threads run out");
    Ending e = Run(&HoldOnce, &TwoThreadsRunOutDuringTheQuery, /*answer=*/true);
    EXPECT_TRUE(ExitedWith(e.status, 1)) << e.status;
    EXPECT_EQ(e.received, std::string(kQuery) + kMessage);
    EXPECT_EQ(e.unread, 0);
    EXPECT_TRUE(Restored());
  }
  {
    SCOPED_TRACE("a termination");
    // No other ending comes to let a held restore go: the answer comes once it has begun.
    Ending e = Run(&MarkHeld, &QueryUntilEnded, /*answer=*/true, /*terminate_on_query=*/true);
    EXPECT_TRUE(DiedOf(e.status, SIGTERM)) << e.status;
    EXPECT_EQ(e.received, kQuery);  // the answer was neither echoed nor left to be read
    EXPECT_EQ(e.unread, 0);
    EXPECT_TRUE(Restored());
  }
}

TEST_F(EndingsTest, ASignalDuringANormalEndWaitsForTheRestoreOrFinishesIt) {
  struct Case {
    const char* name;
    void (*hook)();
    void (*scenario)();
  } cases[] = {
      {"on another thread", &HoldOnce, &NormalEndSignalledOnAnotherThread},
      {"on the restoring thread", &SignalOwnThreadOnce, &NormalEndSignalledOnItsOwnThread},
  };
  for (const Case& c : cases) {
    Ending e = Run(c.hook, c.scenario);
    EXPECT_TRUE(DiedOf(e.status, SIGTERM)) << c.name << " " << e.status;
    EXPECT_EQ(e.received, std::string(kEnter) + kLeave) << c.name;
    EXPECT_TRUE(Restored()) << c.name;
  }
}

TEST_F(EndingsTest, AnIgnoredInterruptStaysIgnoredDuringTheView) {
  Ending e = Run(nullptr, &IgnoredInterruptDuringTheView);
  EXPECT_TRUE(ExitedWith(e.status, 5)) << e.status;
  EXPECT_EQ(e.received, std::string(kEnter) + kLeave);
  EXPECT_TRUE(Restored());
}

// A terminal whose output nobody reads (a stalled connection, a paused pane): once the child
// is blocked writing to it, signals are sent, and the child must end by the first within a few
// seconds, the terminal's settings given back though its output could not be.
TEST_F(EndingsTest, ASignalEndsTheViewOnATerminalThatNeverReads) {
  struct Case {
    const char* name;
    void (*scenario)();
    std::vector<int> signals;
  } cases[] = {
      {"termination while a frame is written", &ViewWritesToATerminalThatNeverReads, {SIGTERM}},
      {"hang-up while a frame is written", &ViewWritesToATerminalThatNeverReads, {SIGHUP}},
      {"interrupt while a frame is written", &ViewWritesToATerminalThatNeverReads, {SIGINT}},
      {"termination after quitting", &QuitOnATerminalThatNeverReads, {SIGTERM}},
      {"hang-up after quitting", &QuitOnATerminalThatNeverReads, {SIGHUP}},
      {"interrupt after quitting", &QuitOnATerminalThatNeverReads, {SIGINT}},
      {"termination, then a hang-up", &QuitOnATerminalThatNeverReads, {SIGTERM, SIGHUP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminalTest::TearDown();
    PseudoTerminalTest::SetUp();
    int held[2];
    ASSERT_EQ(pipe2(held, O_CLOEXEC), 0);
    pid_t child = fork();
    if (child == 0) {
      close(controller_);
      close(held[0]);
      g_held_fd = held[1];
      setsid();
      ioctl(terminal_, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) dup2(terminal_, fd);
      testing::DefaultSignals({SIGTERM, SIGHUP, SIGINT});
      base::InstallSignalCleanup();
      c.scenario();
    }
    close(held[1]);
    char byte;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    close(held[0]);
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
    while (!Sleeping(child) && Clock::now() < limit) Pause(5);
    const Clock::time_point sent = Clock::now();
    for (int signo : c.signals) {
      if (signo != c.signals.front()) Pause(300);
      kill(child, signo);
    }
    int status = -1;  // neither an exit nor a signal until the child is reaped
    while (waitpid(child, &status, WNOHANG) == 0 && Clock::now() < limit) Pause(10);
    const long took = MillisecondsBetween(sent, Clock::now());
    if (!WIFSIGNALED(status) && !WIFEXITED(status)) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "still running after the signal";
      continue;
    }
    EXPECT_TRUE(DiedOf(status, c.signals.front())) << status;
    EXPECT_LE(took, 4000);
    EXPECT_TRUE(Restored());
  }
}

}  // namespace
}  // namespace kiv::cli::root
