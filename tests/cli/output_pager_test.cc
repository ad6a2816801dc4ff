// The pager with real child processes: early quits, exit statuses, its environment, the
// interrupt, and the signals that wait for the pager before they end the run.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <kiv/base/files.h>

#include "../base/child_signals.h"
#include "../base/fail_thread_starts.h"
#include "cli/output/pager.h"
#include "cli/root/report.h"

namespace kiv::cli::output {
namespace {

// The pipe road alone, which the socket pair's road falls back to.
base::Status OnPipe(std::string_view title, const base::Environment& env, WriterCallback callback) {
  return StreamThroughPager(title, env, std::move(callback), {&StartPagerOnPipe});
}

class PagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kiv-pager-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Makes an executable shell script and names it in PAGER of the run's environment.
  std::string UsePager(const std::string& body) {
    std::string path = (dir_ / "pager.sh").string();
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    env_.Set("PAGER", path);
    return path;
  }
  std::string Out() const { return (dir_ / "out").string(); }
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Writes `total` bytes in small pieces; stops at the first failed write.
  static WriterCallback Flood(size_t total) {
    return [total](Writer& w) -> base::Status {
      std::string chunk(1024, 'x');
      for (size_t sent = 0; sent < total; sent += chunk.size()) {
        KIV_RETURN_IF_ERROR(w.Write(chunk));
      }
      return {};
    };
  }

  std::filesystem::path dir_;
  // The run's environment: what the pager is looked up and started with.
  base::Environment env_{base::Environment::Variables{{"PATH", "/usr/bin:/bin"}}};
};

TEST_F(PagerTest, PagerThatQuitsEarlyIsNoError) {
  UsePager("head -c 10 > " + Out());
  base::Status socket_path = StreamOutputOSSpecific("models list", env_, Flood(4 << 20));
  EXPECT_TRUE(socket_path) << socket_path.error().message();
  EXPECT_EQ(Read(Out()), std::string(10, 'x'));

  base::Status pipe_path = OnPipe("models list", env_, Flood(4 << 20));
  EXPECT_TRUE(pipe_path) << pipe_path.error().message();
}

TEST_F(PagerTest, WithoutAThreadTheOutputIsWrittenAsThePagerReadsIt) {
  for (auto road : {&StreamOutputOSSpecific, &OnPipe}) {
    UsePager("cat > " + Out());
    {
      testing::FailThreadStarts refuse;
      base::Status all = road("t", env_, Flood(1 << 20));
      EXPECT_TRUE(all) << all.error().message();
      EXPECT_EQ(refuse.refused(), 1);
    }
    EXPECT_EQ(Read(Out()).size(), size_t{1} << 20);
    UsePager("head -c 10 > " + Out());
    {
      testing::FailThreadStarts refuse;
      base::Status quit = road("t", env_, Flood(4 << 20));
      EXPECT_TRUE(quit) << quit.error().message();
    }
    EXPECT_EQ(Read(Out()), std::string(10, 'x'));
  }
}

TEST_F(PagerTest, PagerReceivesEverything) {
  UsePager("cat > " + Out());
  auto write_hello = [](Writer& w) { return w.Write("hello\n"); };
  ASSERT_TRUE(StreamOutputOSSpecific("t", env_, write_hello));
  EXPECT_EQ(Read(Out()), "hello\n");
}

TEST_F(PagerTest, NonZeroExitStatus) {
  UsePager("cat > /dev/null; exit 3");
  auto nothing = [](Writer&) -> base::Status { return {}; };
  base::Status s = StreamOutputOSSpecific("t", env_, nothing);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Pager exited with non-zero exit status: 3");
  s = OnPipe("t", env_, nothing);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "exit status 3");

  UsePager("kill -9 $$");
  s = StreamOutputOSSpecific("t", env_, nothing);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Pager exited with non-zero exit status: -1");
}

TEST_F(PagerTest, EnvironmentEntries) {
  UsePager("cat > /dev/null; env | grep -E '^(LESS|MORE)=' > " + Out());
  env_.Set("LESS", "-mine");
  auto nothing = [](Writer&) -> base::Status { return {}; };
  // The socket pair appends without removing: the user's own LESS stays first. (A shell would
  // fold the two, so the list itself is checked.)
  std::vector<std::string> env = PagerEnvironment(env_, {"LESS=-r -P t", "MORE=-r -P t"}, false);
  auto mine = std::find(env.begin(), env.end(), "LESS=-mine");
  auto ours = std::find(env.begin(), env.end(), "LESS=-r -P t");
  ASSERT_NE(mine, env.end());
  ASSERT_NE(ours, env.end());
  EXPECT_LT(mine, ours);
  EXPECT_EQ(env.back(), "MORE=-r -P t");
  ASSERT_TRUE(StreamOutputOSSpecific("beta:agents list", env_, nothing));
  EXPECT_NE(Read(Out()).find("LESS=-r -Psbeta\\:agents list\n"), std::string::npos);
  EXPECT_NE(Read(Out()).find("MORE=-r -Psbeta\\:agents list\n"), std::string::npos);
  // The pipe replaces inherited entries.
  ASSERT_TRUE(OnPipe("beta:agents list", env_, nothing));
  EXPECT_EQ(Read(Out()), "LESS=-X -r -Psbeta\\:agents list\nMORE=-r -Psbeta\\:agents list\n");
}

TEST(PagerPromptTest, TheTitleIsLessShortPromptWithItsSyntaxTakenLiterally) {
  struct Case {
    const char* title;
    const char* option;
  } cases[] = {
      // A first letter that names a prompt, or none at all.
      {"models list", "-Psmodels list"},
      {"sessions list", "-Pssessions list"},
      {"beta:agents list", "-Psbeta\\:agents list"},
      {"a?b.c%d\\e", "-Psa\\?b\\.c\\%d\\\\e"},
  };
  for (const Case& c : cases) EXPECT_EQ(PromptOption(c.title), c.option) << c.title;
}

TEST_F(PagerTest, CallbackErrorsOtherThanWritesWin) {
  UsePager("cat > /dev/null");
  base::Status s = StreamOutputOSSpecific("t", env_, [](Writer& w) -> base::Status {
    KIV_RETURN_IF_ERROR(w.Write("x"));
    return base::Fail("page request failed");
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "page request failed");
}

TEST_F(PagerTest, MissingPagerFallsBackToStandardOutput) {
  env_.Set("PAGER", "cat -v");  // one program name, which does not exist
  std::atomic<int> fd{-2};
  base::Status s = StreamOutputOSSpecific("t", env_, [&fd](Writer& w) -> base::Status {
    fd = w.fd();
    return {};
  });
  EXPECT_TRUE(s);
  EXPECT_EQ(fd.load(), 1);
}

TEST_F(PagerTest, PlainOutputTreatsBrokenPipeAsSuccess) {
  StringWriter out;
  // The error's kind decides, whatever its words.
  EXPECT_TRUE(StreamOutput("t", &out, env_, [](Writer&) -> base::Status {
    return base::Fail(base::Error("reader left", std::make_shared<WriteFileError>("|1", EPIPE)));
  }));
  EXPECT_TRUE(StreamOutput("t", &out, env_, [](Writer&) -> base::Status {
    return base::Fail(base::Error::Wrap("copying", base::PathError("write", "/dev/stdout", EPIPE)));
  }));
  for (base::Error e : {base::Error("boom"), base::Error("write /dev/stdout: broken pipe"),
                        base::Error("full", std::make_shared<WriteFileError>("|1", ENOSPC))}) {
    base::Status other =
        StreamOutput("t", &out, env_, [&e](Writer&) -> base::Status { return base::Fail(e); });
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), e.message());
  }
  ASSERT_TRUE(StreamOutput("t", &out, env_, [](Writer& w) { return w.Write("direct"); }));
  EXPECT_EQ(out.text(), "direct");
}

TEST_F(PagerTest, WriteIntoAClosedPipeDoesNotRaiseSigpipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  FileWriter w(fds[1], "|1", /*owns_fd=*/true);
  base::Status s = w.Write("x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "write |1: broken pipe");
}

TEST_F(PagerTest, OnlyTheWaitingThreadTakesTheSignals) {
  // A signal noted on the writer's thread could land after the wait had been judged.
  auto blocked_here = [] {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      if (sigismember(&mask, signo) != 1) return false;
    }
    return true;
  };
  for (auto road : {&StreamOutputOSSpecific, &OnPipe}) {
    UsePager("cat > /dev/null");
    std::atomic<bool> writer_blocked{false};
    ASSERT_TRUE(road("t", env_, [&](Writer&) -> base::Status {
      writer_blocked = blocked_here();
      return {};
    }));
    EXPECT_TRUE(writer_blocked.load());
    EXPECT_FALSE(blocked_here());
  }
}

class PagerDeathTest : public PagerTest {
 protected:
  void SetUp() override {
    PagerTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  std::string Mark(const std::string& name) const { return (dir_ / name).string(); }
};

// The test's stand-in for the handler a signal had before the pager (the clean-up's): it ends
// the child with status 0 when `*g_check` holds as the signal takes its course, else 1.
bool (*g_check)(int signo) = nullptr;
void CheckAndExit(int signo) { _exit(g_check(signo) ? 0 : 1); }
void HandBackTo(int signo, bool (*check)(int)) {
  g_check = check;
  struct sigaction action {};
  action.sa_handler = CheckAndExit;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
}

std::string g_marks;  // the folder the pagers of the death tests leave their marks in
bool Exists(const std::string& name) { return access((g_marks + "/" + name).c_str(), F_OK) == 0; }
// The pid a pager wrote into the mark `name`.
pid_t PidIn(const std::string& name) {
  std::ifstream in(g_marks + "/" + name);
  pid_t pid = -1;
  in >> pid;
  return pid;
}
bool PagerGone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }
int g_first = 0;

TEST_F(PagerDeathTest, InterruptWhilePagingEndsTheProcess) {
  // The "pager" ends after the user typed an interrupt.
  UsePager("kill -INT $PPID; cat > /dev/null");
  EXPECT_EXIT(
      {
        testing::DefaultSignals({SIGINT});
        (void)StreamOutputOSSpecific("t", env_, Flood(1 << 10));
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST_F(PagerDeathTest, AnEndingSignalWaitsForThePagerAndThenTakesItsCourse) {
  // The pager reads its input to the end, which only a feeder that stopped gives it.
  g_marks = dir_.string();
  for (int signo : {SIGTERM, SIGHUP, SIGQUIT}) {
    for (auto road : {&StreamOutputOSSpecific, &OnPipe}) {
      for (bool thread : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "signal " << signo << (thread ? "" : ", no thread"));
        UsePager(fmt::format("kill -{} $PPID; cat > /dev/null; : > {}", signo, Mark("ended")));
        std::filesystem::remove(Mark("ended"));
        EXPECT_EXIT(
            {
              testing::DefaultSignals({signo});
              HandBackTo(signo, [](int) { return Exists("ended"); });
              std::optional<testing::FailThreadStarts> refuse;
              if (!thread) refuse.emplace();
              (void)road("t", env_, Flood(size_t{1} << 40));
              _exit(2);
            },
            ::testing::ExitedWithCode(0), "");
      }
    }
  }
}

TEST_F(PagerDeathTest, ASecondEndingSignalEndsThePagerAndThenTheRun) {
  g_marks = dir_.string();
  struct Case {
    int first, second;
    const char* pager_before;  // what the pager does first: ignore SIGTERM, or nothing
  } cases[] = {
      {SIGTERM, SIGTERM, ":"},
      // Killed once its time to end is up.
      {SIGQUIT, SIGHUP, "trap '' TERM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second);
    // Told of the first signal by the end of its input, the pager sends the second.
    UsePager(
        fmt::format("{}; kill -{} $PPID; cat > /dev/null; echo $$ > {}; kill -{} $PPID; "
                    "exec sleep 600 > /dev/null 2>&1",
                    c.pager_before, c.first, Mark("pid"), c.second));
    std::filesystem::remove(Mark("pid"));
    g_first = c.first;
    EXPECT_EXIT(
        {
          testing::DefaultSignals({c.first, c.second});
          // The run ends by the first signal, with the pager gone.
          auto check = [](int signo) { return signo == g_first && PagerGone(PidIn("pid")); };
          HandBackTo(c.first, check);
          HandBackTo(c.second, check);
          (void)StreamOutputOSSpecific("t", env_, Flood(size_t{1} << 40));
          _exit(2);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(PagerDeathTest, AHangUpOfTheTerminalEndsTheRunAtOnce) {
  // The kernel's hang-up, which the whole foreground of the terminal gets, pager and all; a
  // thread may send itself one with that origin.
  g_marks = dir_.string();
  UsePager(fmt::format("echo $$ > {}; exec sleep 600 > /dev/null 2>&1", Mark("pid")));
  std::filesystem::remove(Mark("pid"));
  EXPECT_EXIT(
      {
        testing::DefaultSignals({SIGHUP});
        HandBackTo(SIGHUP, [](int) {
          const pid_t pager = PidIn("pid");
          const bool running = pager > 0 && !PagerGone(pager);
          if (pager > 0) kill(pager, SIGKILL);
          return running;
        });
        std::thread hang_up([] {
          while (!Exists("pid") || PidIn("pid") <= 0) std::this_thread::yield();
          siginfo_t info{};
          info.si_signo = SIGHUP;
          info.si_code = SI_KERNEL;
          syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), SIGHUP, &info);
        });
        hang_up.detach();
        (void)StreamOutputOSSpecific("t", env_, Flood(size_t{1} << 40));
        // The check kills the pager as it ends the run, which lets this run return meanwhile:
        // its end decides unless the run returned without it.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        _exit(2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PagerDeathTest, ASignalIgnoredFromTheStartStaysIgnored) {
  // A background job of a script starts with interrupts ignored, nohup with hang-ups.
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(::testing::Message() << "signal " << signo);
    UsePager(fmt::format("kill -{} $PPID; cat > /dev/null", signo));
    EXPECT_EXIT(
        {
          signal(signo, SIG_IGN);
          base::Status s = StreamOutputOSSpecific("t", env_, Flood(1 << 10));
          _exit(s ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A feeder that waits on something else, the network's next page say, for longer than a run
// that ends at once takes; it notes when it is done.
std::atomic<bool> g_wait_done{false};
base::Status WaitsOnTheNetwork(Writer&) {
  std::this_thread::sleep_for(std::chrono::seconds(10));
  g_wait_done = true;
  return {};
}

TEST_F(PagerDeathTest, AnEndingSignalEndsThePagerInputWhileTheFeederWaits) {
  // The pager, which reads to the end of its input, gets that end at once all the same.
  g_marks = dir_.string();
  for (int signo : {SIGTERM, SIGHUP, SIGQUIT}) {
    for (auto road : {&StreamOutputOSSpecific, &OnPipe}) {
      SCOPED_TRACE(::testing::Message() << "signal " << signo);
      UsePager(fmt::format("kill -{} $PPID; cat > /dev/null; : > {}", signo, Mark("ended")));
      std::filesystem::remove(Mark("ended"));
      EXPECT_EXIT(
          {
            testing::DefaultSignals({signo});
            HandBackTo(signo, [](int) { return Exists("ended") && !g_wait_done; });
            (void)road("t", env_, WaitsOnTheNetwork);
            _exit(2);
          },
          ::testing::ExitedWithCode(0), "");
    }
  }
}

// The handler a signal had before: the trace export's, say, which notes the signal and lets
// the run go on.
std::atomic<int> g_noted{0};
void Note(int signo) { g_noted = signo; }

TEST_F(PagerDeathTest, WhereNoPagerStartsTheSignalsActAsWithoutOne) {
  // One that came while the pager was being started takes its course, and the output is not
  // written; the run ends by it even where the handler from before lets it go on.
  auto raises_and_fails = [](std::string_view,
                             const base::Environment&) -> base::Result<StartedPager> {
    (void)kill(getpid(), SIGTERM);
    return base::Fail("no pager");
  };
  EXPECT_EXIT(
      {
        testing::DefaultSignals({SIGTERM});
        signal(SIGTERM, Note);
        bool written = false;
        base::Status s = StreamThroughPager("t", env_,
                                            [&](Writer&) -> base::Status {
                                              written = true;
                                              return {};
                                            },
                                            {raises_and_fails});
        const ExitStatusError* exit = s ? nullptr : s.error().As<ExitStatusError>();
        _exit(g_noted == SIGTERM && !written && exit != nullptr && exit->status == 143 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // One that comes while the output is written straight to the terminal reaches the handler
  // from before at once.
  env_.Set("PAGER", (dir_ / "missing").string());
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(::testing::Message() << "signal " << signo);
    EXPECT_EXIT(
        {
          testing::DefaultSignals({signo});
          HandBackTo(signo, [](int) { return !g_wait_done; });
          (void)StreamOutputOSSpecific("t", env_, [signo](Writer& w) -> base::Status {
            (void)kill(getpid(), signo);
            return WaitsOnTheNetwork(w);
          });
          _exit(2);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(PagerDeathTest, APagerIsWaitedForWithTheChildSignalIgnored) {
  // Started so, this process has its children reaped by the system, and no status comes.
  for (auto road : {&StreamOutputOSSpecific, &OnPipe}) {
    UsePager("cat > " + Out());
    EXPECT_EXIT(
        {
          signal(SIGCHLD, SIG_IGN);
          base::Status s = road("t", env_, [](Writer& w) { return w.Write("hello\n"); });
          _exit(s && Read(Out()) == "hello\n" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(PagerTest, WithoutASearchPathThePagerIsTheSystemsNeverTheWorkingFolders) {
  // A file planted in the working folder (an unpacked archive, a cloned repository).
  const std::string planted = (dir_ / "sh").string();
  std::ofstream(planted) << "#!/bin/sh\n";
  chmod(planted.c_str(), 0755);
  struct InFolder {
    std::filesystem::path before = std::filesystem::current_path();
    explicit InFolder(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
    ~InFolder() { std::filesystem::current_path(before); }
  } in_dir(dir_);
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    base::Environment env;
    if (path) env.Set("PATH", *path);
    base::Result<std::string> found = FindPager("sh", env);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_TRUE(found->starts_with("/") && found->ends_with("/sh")) << *found;
    EXPECT_NE(std::filesystem::path(*found).parent_path(), dir_);
  }
}

TEST(PagerInterruptTest, InterruptErrorCarriesStatus130) {
  // With the interrupt ignored the process survives the signal and gets the error instead.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old);
  base::Error e = DieOfInterrupt();
  sigaction(SIGINT, &old, nullptr);
  ASSERT_NE(e.As<ExitStatusError>(), nullptr);
  EXPECT_EQ(e.As<ExitStatusError>()->status, 130);
  EXPECT_EQ(e.message(), "");
  // The command line ends with it, printing nothing.
  StringWriter err;
  EXPECT_EQ(root::ReportError(e, "", ErrorOutputFlags(), err), 130);
  EXPECT_EQ(err.text(), "");
}

}  // namespace
}  // namespace kiv::cli::output
