// The pager with real child processes: early quits, exit statuses, its environment, and the
// interrupt.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <kiv/base/files.h>

#include "../base/fail_thread_starts.h"
#include "cli/output/pager.h"

namespace kiv::cli::output {
namespace {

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

  base::Status pipe_path = StreamToPagerWithPipe("models list", env_, Flood(4 << 20));
  EXPECT_TRUE(pipe_path) << pipe_path.error().message();
}

TEST_F(PagerTest, WithoutAThreadTheOutputIsWrittenAsThePagerReadsIt) {
  for (auto road : {&StreamOutputOSSpecific, &StreamToPagerWithPipe}) {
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
  s = StreamToPagerWithPipe("t", env_, nothing);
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
  ASSERT_TRUE(StreamToPagerWithPipe("beta:agents list", env_, nothing));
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

TEST(PagerInterruptTest, OnlyTheWaitingThreadTakesTheInterrupt) {
  // An interrupt noted on the writer's thread could land after the wait had been judged.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto input = std::make_unique<FileWriter>(fds[1], "|1", true);
  auto blocked_here = [] {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGINT) == 1;
  };
  std::atomic<int> writer_blocked{-1};
  auto write = [&](Writer&) -> base::Status {
    writer_blocked = blocked_here();
    return {};
  };
  auto wait = [&]() -> base::Status {
    while (writer_blocked.load() == -1) std::this_thread::yield();
    return {};
  };
  ASSERT_TRUE(FeedPager(std::move(input), write, wait));
  close(fds[0]);
  EXPECT_EQ(writer_blocked.load(), 1);
  EXPECT_FALSE(blocked_here());
}

TEST(PagerDeathTest, InterruptWhilePagingEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0) _exit(2);
        auto input = std::make_unique<FileWriter>(fds[1], "|1", true);
        auto nothing = [](Writer&) -> base::Status { return {}; };
        // The "pager" ends after the user typed an interrupt.
        auto wait = []() -> base::Status {
          kill(getpid(), SIGINT);
          return {};
        };
        (void)FeedPager(std::move(input), nothing, wait);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST(PagerDeathTest, InterruptErrorCarriesStatus130) {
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
}

}  // namespace
}  // namespace kiv::cli::output
