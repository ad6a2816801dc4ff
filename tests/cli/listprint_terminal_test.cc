// The list printer on a terminal (a pseudo-terminal of 24 rows, also standing in for the
// process's standard output, whose size the printer reads): streams item by item, short lists
// at once, long lists through the pager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cli/listprint/list_printer.h"
#include "cli/output/terminal_rules.h"
#include "cli/output/writer.h"
#include "listprint_fixture.h"

namespace kiv::cli::listprint {
namespace {

class TerminalListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);  // no "\r\n" for "\n"
    tcsetattr(slave_, TCSANOW, &t);
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 100;
    ioctl(slave_, TIOCSWINSZ, &ws);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    output::SetColorFlag(false);
    output::SetColorEnvironment(base::Environment());
    char dir[] = "/tmp/kiv-listprint-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    output::SetColorFlag(std::nullopt);
    close(master_);
    close(slave_);
    std::filesystem::remove_all(dir_);
  }

  // Prints with the terminal as the process's standard output; gtest's own output is kept
  // off it.
  base::Status Print(ScriptedItems items, std::string format, bool stream = false) {
    output::FileWriter terminal(slave_, "/dev/pts");
    output::StringWriter err;
    output::ShowJSONOpts opts;
    opts.format = std::move(format);
    opts.stream = stream;
    opts.stdout_writer = &terminal;
    opts.stderr_writer = &err;
    opts.title = "things list";
    opts.environment = &env_;
    EXPECT_EQ(fflush(stdout), 0);
    int saved = dup(STDOUT_FILENO);
    dup2(slave_, STDOUT_FILENO);
    base::Status s = ShowJSONIterator(std::make_unique<ScriptedItems>(std::move(items)), -1, opts);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return s;
  }

  // What has reached the terminal since the last call.
  std::string Drain() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

  // A pager that copies its input into a file; returns that file's name.
  std::string UseCopyingPager() {
    std::string script = (dir_ / "pager.sh").string();
    std::string copy = (dir_ / "paged").string();
    std::ofstream(script) << "#!/bin/sh\ncat > '" << copy << "'\n";
    chmod(script.c_str(), 0755);
    env_.Set("PAGER", script);
    return copy;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::string JsonItems(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += "{\n  \"id\": " + std::to_string(i) + "\n}\n";
    return out;
  }

  int master_ = -1;
  int slave_ = -1;
  std::filesystem::path dir_;
  // The run's environment: what the pager is looked up and started with.
  base::Environment env_{base::Environment::Variables{{"PATH", "/usr/bin:/bin"}}};
  std::shared_ptr<ScriptedCalls> calls_ = std::make_shared<ScriptedCalls>();
};

TEST_F(TerminalListTest, StreamShowsEachItemAsItArrives) {
  std::vector<std::string> seen_before_next;
  ScriptedItems items(Ids(12), calls_);
  items.OnNext([&](int) { seen_before_next.push_back(Drain()); });
  // Twelve items of three lines pass the screen, yet a stream never pages.
  UseCopyingPager();
  ASSERT_TRUE(Print(std::move(items), "json", /*stream=*/true));
  ASSERT_EQ(seen_before_next.size(), 13u);
  EXPECT_EQ(seen_before_next[0], "");
  EXPECT_EQ(seen_before_next[1], JsonItems(1, 1));
  EXPECT_EQ(seen_before_next[12], JsonItems(12, 12));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "paged"));
}

TEST_F(TerminalListTest, ShortListIsWrittenWhenItEnds) {
  std::string before_end;
  ScriptedItems items(Ids(3), calls_);
  items.FailAtEnd("page two failed").OnNext([&](int taken) {
    if (taken == 3) before_end = Drain();
  });
  auto s = Print(std::move(items), "json");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "page two failed");
  EXPECT_EQ(before_end, "");
  EXPECT_EQ(Drain(), JsonItems(1, 3));
}

TEST_F(TerminalListTest, ConversionErrorBeforeTheScreenIsFullPrintsNothing) {
  auto s = Print(ScriptedItems(Ids(6), calls_).Unconvertible(4), "json");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "json: unsupported value");
  EXPECT_EQ(Drain(), "");
}

TEST_F(TerminalListTest, ExploreFallsBackToJSONWithoutAWarning) {
  // A stream opens the explorer only when it was asked for by name.
  ASSERT_TRUE(Print(ScriptedItems(Ids(2), calls_), "explore", /*stream=*/true));
  EXPECT_EQ(Drain(), JsonItems(1, 2));
}

TEST_F(TerminalListTest, LongListGoesToThePager) {
  std::string paged = UseCopyingPager();
  // 24 rows leave 21 lines: the seventh item of three lines fills the screen.
  std::vector<int> taken_at;
  ScriptedItems items(Ids(10), calls_);
  items.FailAtEnd("page three failed");
  auto s = Print(std::move(items), "json");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "page three failed");
  EXPECT_EQ(Read(paged), JsonItems(1, 10));
  EXPECT_EQ(Drain(), "");
}

TEST_F(TerminalListTest, ListFillingExactlyTheScreenStillPages) {
  std::string paged = UseCopyingPager();
  ASSERT_TRUE(Print(ScriptedItems(Ids(7), calls_), "json"));
  EXPECT_EQ(Read(paged), JsonItems(1, 7));
  EXPECT_EQ(Drain(), "");
}

TEST_F(TerminalListTest, YamlNeverPages) {
  UseCopyingPager();
  ASSERT_TRUE(Print(ScriptedItems(Ids(30), calls_), "yaml"));
  std::string want;
  for (int i = 1; i <= 30; ++i) want += "- id: " + std::to_string(i) + "\n";
  EXPECT_EQ(Drain(), want);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "paged"));
}

}  // namespace
}  // namespace kiv::cli::listprint
