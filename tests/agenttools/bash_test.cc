// The bash tool with real shells: state between calls, statuses, time-outs, a shell that dies
// and restarts, cut output with its saved copy, the environment, and no shell left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

#include <kiv/agenttools/bash_tool.h>
#include <kiv/agenttools/session_runner.h>
#include <kiv/base/files.h>
#include <kiv/base/signal_cleanup.h>
#include <kiv/base/work_lease.h>
#include <kiv/sdk/exit_stack.h>

#include "../base/child_signals.h"
#include "../base/fail_thread_starts.h"
#include "tool_fixture.h"

extern char** environ;

namespace kiv::agenttools {
namespace {

const std::string kNotice =
    "[The shell is gone. Call bash with restart set to true to start a new one. It starts in the "
    "original working directory, without the old shell's variables, activated environments and "
    "background jobs.]";

std::string Cmd(std::string_view command, std::string_view rest = "") {
  std::string escaped;
  for (char c : command) {
    if (c == '"' || c == '\\') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return "{\"command\":\"" + escaped + "\"" + std::string(rest) + "}";
}

// Whether process `pid` (not necessarily our child) ends within a generous bound.
bool Ends(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int n = ::poll(&p, 1, 20'000);
  ::close(fd);
  return n == 1;
}

class BashTest : public ToolsTest {
 protected:
  CallResult Bash(std::string_view input) { return Run("bash", input); }
};

TEST_F(BashTest, StatePersistsAcrossCalls) {
  EXPECT_EQ(Bash(Cmd("cd /tmp && export KIV_T=kept")).text, "");
  EXPECT_EQ(Bash(Cmd("pwd; echo $KIV_T")).text, "/tmp\nkept");
  // Standard input is at its end at once; quotes and several lines run unchanged.
  EXPECT_EQ(Bash(Cmd("cat; echo done")).text, "done");
  EXPECT_EQ(Bash(Cmd("echo 'single' \"double\"\necho second")).text, "single double\nsecond");
}

TEST_F(BashTest, StatusesAndEmptyOutput) {
  CallResult ok = Bash(Cmd("true"));
  EXPECT_FALSE(ok.is_error);
  EXPECT_EQ(ok.text, "");
  ASSERT_EQ(ok.blocks.size(), 1u);
  CallResult failed = Bash(Cmd("false"));
  EXPECT_TRUE(failed.is_error);
  EXPECT_EQ(failed.text, "(no output)");
  EXPECT_EQ(Bash("{}").text, "bash: command is required");
  EXPECT_EQ(Bash(R"({"command":5})").text,
            "invalid bash input: cannot read a JSON number into the text member \"command\"");
}

TEST_F(BashTest, StreamsAreJoinedByStatusAndCleaned) {
  // Each stream keeps its own last line feed; a further one separates them.
  EXPECT_EQ(Bash(Cmd("echo out; echo err >&2")).text, "out\n\nerr");
  EXPECT_EQ(Bash(Cmd("echo out; echo err >&2; exit_code() { return 4; }; exit_code")).text,
            "err\n\nout");
  EXPECT_EQ(Bash(Cmd("printf '\\033[31mred\\033[0m\\n\\n\\n'")).text, "red");
  EXPECT_EQ(Bash(Cmd("printf 'a\\377b'")).text,
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(BashTest, ShellThatExitsIsGoneUntilRestarted) {
  EXPECT_EQ(Bash(Cmd("cd /")).text, "");
  CallResult exited = Bash(Cmd("exit 3"));
  EXPECT_TRUE(exited.is_error);
  EXPECT_EQ(exited.text, "(no output)\n" + kNotice);
  CallResult gone = Bash(Cmd("echo hi"));
  EXPECT_TRUE(gone.is_error);
  EXPECT_EQ(gone.text,
            "[This command did not run, because the shell is gone. Call bash with restart set to "
            "true to start a new one. It starts in the original working directory, without the "
            "old shell's variables, activated environments and background jobs.]");
  EXPECT_EQ(Bash(R"({"restart":true})").text, "bash session restarted");
  EXPECT_EQ(Bash(Cmd("pwd")).text, dir_.path());
  // A shell killed by a signal is gone the same way.
  CallResult killed = Bash(Cmd("echo last; kill -9 $$"));
  EXPECT_TRUE(killed.is_error);
  EXPECT_EQ(killed.text, "last\n" + kNotice);
}

// The shell's own end is a failure of the command, never taken for the end of the session
// that the tool runner serves.
TEST_F(BashTest, ShellThatExitsIsNotTheSessionsEnd) {
  auto session = std::make_shared<BashSession>(&env_);
  BashExecResult r = session->Exec(base::Context::Background(), "exit 4", {});
  EXPECT_EQ(r.status, 4);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.error.error().message(), "bash session terminated");
  EXPECT_FALSE(IsSessionTerminated(r.error.error()));
  (void)session->Close();
}

// A command that closes the shell's error stream for good can never be seen to end: the call
// ends then, the shell with it, rather than at the time-out.
TEST_F(BashTest, StreamClosedForGoodEndsTheCallAndTheShell) {
  auto session = std::make_shared<BashSession>(&env_);
  BashExecResult r = session->Exec(base::Context::Background(), "exec 31>&- 2>&-; sleep 600",
                                   std::chrono::seconds(120));
  EXPECT_EQ(r.status, -1);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.error.error().message(),
            "bash session terminated: the shell's error stream ended before the command did");
  EXPECT_NE(r.error.error().As<ShellTerminatedError>(), nullptr);
  EXPECT_TRUE(session->Exec(base::Context::Background(), "echo hi", {})
                  .error.error()
                  .message()
                  .starts_with("[This command did not run"));
  (void)session->Close();
}

TEST_F(BashTest, TimeOutKillsTheShell) {
  CallResult r = Bash(Cmd("echo started; sleep 30", ",\"timeout_ms\":500"));
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.text, "\ncommand timed out after 0.5s\n\nstarted\n" + kNotice);
  EXPECT_TRUE(Bash(Cmd("echo hi")).text.starts_with("[This command did not run"));
}

TEST_F(BashTest, LongOutputIsCutAndSavedInFull) {
  CallResult r = Bash(Cmd("for i in $(seq 1 20000); do echo \"line $i\"; done"));
  ASSERT_FALSE(r.is_error);
  const std::string marker = "\n\n... [";
  size_t at = r.text.find(marker);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(at, 30'000u);
  const std::string rest = r.text.substr(at);
  const std::string saved_prefix = " lines truncated] Full output saved to: ";
  size_t saved = rest.find(saved_prefix);
  ASSERT_NE(saved, std::string::npos) << rest;
  // The lines not shown: all 20000 less the head's line feeds, plus the one it cuts into.
  const std::string head = r.text.substr(0, at);
  const auto shown = std::count(head.begin(), head.end(), '\n');
  EXPECT_EQ(rest.substr(marker.size(), saved - marker.size()), std::to_string(20000 - shown + 1));
  const std::string tail = rest.substr(saved + saved_prefix.size());
  const std::string suffix =
      " \xE2\x80\x94 use read with view_range to read specific portions. ...";
  ASSERT_TRUE(tail.ends_with(suffix)) << tail;
  const std::string file = tail.substr(0, tail.size() - suffix.size());
  const std::string folder = std::filesystem::path(file).parent_path().string();
  EXPECT_TRUE(std::filesystem::path(folder).filename().string().starts_with("bash-output-"));
  EXPECT_TRUE(file.ends_with(".txt"));
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_TRUE(ReadAll(file).ends_with("line 20000\n"));

  // The read tool may open the saved copy; write may not touch it.
  CallResult read = Run("read", "{\"file_path\":\"" + file + "\",\"view_range\":[20000,20000]}");
  EXPECT_EQ(read.text, "line 20000");
  CallResult write = Run("write", "{\"file_path\":\"" + file + "\",\"content\":\"x\"}");
  EXPECT_TRUE(write.is_error);
  EXPECT_EQ(write.text, "write: path \"" + file + "\" is outside the session's working directory");

  // Another context cannot read it.
  AgentToolContext other;
  other.workdir = dir_.path();
  ToolList others = BetaAgentToolset20260401(&other);
  EXPECT_TRUE(Call(*others[1], "{\"file_path\":\"" + file + "\"}").is_error);
  CloseAll(others);

  // Short output leaves the copy; the next long one replaces its folder; a restart removes it.
  EXPECT_EQ(Bash(Cmd("echo short")).text, "short");
  EXPECT_TRUE(std::filesystem::exists(folder));
  CallResult again = Bash(Cmd("seq 1 20000"));
  EXPECT_NE(again.text.find("Full output saved to: "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder));
  std::string next = again.text.substr(again.text.find("saved to: ") + 10);
  next = std::filesystem::path(next.substr(0, next.find(' '))).parent_path().string();
  EXPECT_TRUE(std::filesystem::exists(next));
  EXPECT_EQ(Bash(R"({"restart":true})").text, "bash session restarted");
  EXPECT_FALSE(std::filesystem::exists(next));
}

TEST_F(BashTest, SavedCopyThatCannotBeWrittenGivesNoNote) {
  env_.run_env.Set("TMPDIR", dir_ / "no-such-folder");
  CallResult r = Bash(Cmd("seq 1 20000"));
  EXPECT_FALSE(r.is_error);
  EXPECT_NE(r.text.find(" lines truncated] ..."), std::string::npos) << r.text.substr(30'000);
  EXPECT_EQ(r.text.find("saved to"), std::string::npos);
}

TEST_F(BashTest, EnvironmentWithoutTheClientsOwnVariables) {
  env_.run_env.Set("QUORVELID_API_KEY", "sk-should-not-leak");
  env_.run_env.Set("quorvelid_auth_token", "tok-should-not-leak");
  env_.run_env.Set("KIV_VISIBLE", "yes");
  CallResult r = Bash(Cmd("env"));
  EXPECT_EQ(r.text.find("should-not-leak"), std::string::npos);
  EXPECT_NE(r.text.find("KIV_VISIBLE=yes"), std::string::npos);
  EXPECT_NE(r.text.find("TERM=dumb"), std::string::npos);
}

TEST_F(BashTest, GivenEnvironmentIsTheWholeEnvironment) {
  env_.env = std::map<std::string, std::string>{{"ONLY", "this"}, {"TERM", "xterm"}};
  CallResult r = Bash(Cmd("echo \"$ONLY $TERM ${HOME-unset}\""));
  EXPECT_EQ(r.text, "this dumb unset");
}

TEST_F(BashTest, ThreadsHaveTheirOwnShellsAndClosingTheStackEndsOne) {
  auto a = std::make_shared<sdk::exitstack::Stack>("sess/a");
  auto b = std::make_shared<sdk::exitstack::Stack>("sess/b");
  base::Context ca = sdk::exitstack::NewContext(base::Context::Background(), a);
  base::Context cb = sdk::exitstack::NewContext(base::Context::Background(), b);
  EXPECT_EQ(Call(tool("bash"), Cmd("export WHO=a"), ca).text, "");
  EXPECT_EQ(Call(tool("bash"), Cmd("echo ${WHO-none}"), cb).text, "none");
  const std::string pid_text = Call(tool("bash"), Cmd("echo $$"), ca).text;
  a->Close();
  EXPECT_TRUE(Ends(std::stoi(pid_text)));
  EXPECT_TRUE(Call(tool("bash"), Cmd("echo hi"), ca).text.starts_with("[This command did not"));
  EXPECT_EQ(Call(tool("bash"), Cmd("echo ${WHO-none}"), cb).text, "none");
}

TEST_F(BashTest, TwoListsShareNoShell) {
  ToolList second = BetaAgentToolset20260401(&env_);
  EXPECT_EQ(Bash(Cmd("export MARK=first")).text, "");
  EXPECT_EQ(Call(*second[0], Cmd("echo ${MARK-none}")).text, "none");
  CloseAll(second);
}

TEST_F(BashTest, CallsOfOneThreadRunOneAfterTheOther) {
  std::string first, second;
  std::thread t1([&] { first = Bash(Cmd("echo a > f; sleep 0.3; cat f")).text; });
  std::thread t2([&] { second = Bash(Cmd("echo b > f; cat f")).text; });
  t1.join();
  t2.join();
  // Had they overlapped, one would have read the other's write.
  EXPECT_TRUE((first == "a" && second == "b")) << first << " " << second;
}

TEST_F(BashTest, MemoryNoteIsAppended) {
  base::worklease::Lease lease;
  lease.save_memory_files = [](const base::Context&) { return std::string("saved 1 memory"); };
  base::Context ctx = base::worklease::NewContext(base::Context::Background(), lease);
  EXPECT_EQ(Call(tool("bash"), Cmd("echo out"), ctx).text, "out\nsaved 1 memory");
  EXPECT_EQ(Call(tool("bash"), Cmd("true"), ctx).text, "(no output)\nsaved 1 memory");
}

TEST_F(BashTest, CloseLeavesNoShellOrJobBehind) {
  std::istringstream pids(Bash(Cmd("sleep 1000 & echo $$ $!")).text);
  pid_t shell = 0, job = 0;
  pids >> shell >> job;
  ASSERT_GT(shell, 0);
  ASSERT_GT(job, 0);
  EXPECT_TRUE(tool("bash").Close());
  EXPECT_TRUE(Ends(shell));
  EXPECT_TRUE(Ends(job));
}

// What /proc/<pid>/<name> holds, or "" once the process is gone. Other programs' processes
// end at any moment, also between the open and the read, which then fails with ESRCH (a
// stream would throw).
std::string ProcFile(const std::string& pid, const char* name) {
  return base::ReadFile("/proc/" + pid + "/" + name).value_or("");
}

// The ids of the processes there are.
std::vector<std::string> Processes() {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (std::all_of(name.begin(), name.end(), ::isdigit)) out.push_back(name);
  }
  return out;
}

// The watchdog of `shell`: the process whose command line names the shell's process group.
pid_t WatchdogOf(pid_t shell) {
  const std::string wanted = "read; kill -KILL -- -" + std::to_string(shell);
  for (const std::string& pid : Processes()) {
    std::string cmdline = ProcFile(pid, "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(wanted) != std::string::npos) return std::stoi(pid);
  }
  return -1;
}

// Whether `pid` is, within 3 s, reaped (`reaped`) or at least ended.
bool EndsWithin3s(pid_t pid, bool reaped) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    const std::string stat = ProcFile(std::to_string(pid), "stat");
    const size_t paren = stat.rfind(')');
    if (stat.empty() || (!reaped && paren != std::string::npos && stat.substr(paren + 2, 1) == "Z"))
      return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(BashTest, SessionLetGoEndsItsShell) {
  auto session = std::make_shared<BashSession>(&env_);
  BashExecResult r = session->Exec(base::Context::Background(), "sleep 1000 & echo $!", {});
  ASSERT_TRUE(r.error) << r.error.error().message();
  const pid_t shell = session->ShellPid(), job = std::stoi(r.text), watchdog = WatchdogOf(shell);
  ASSERT_GT(watchdog, 0);
  std::weak_ptr<BashSession> weak = session;
  session.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(weak.expired());
  // The shell and its watchdog are this program's children; the job was the shell's.
  EXPECT_TRUE(EndsWithin3s(shell, true));
  EXPECT_TRUE(EndsWithin3s(watchdog, true));
  EXPECT_TRUE(EndsWithin3s(job, false));
}

TEST_F(BashTest, ToolListLetGoEndsItsShell) {
  ToolList tools = BetaAgentToolset20260401(&env_);
  const pid_t shell = std::stoi(Call(*tools[0], Cmd("echo $$")).text);
  const pid_t watchdog = WatchdogOf(shell);
  ASSERT_GT(watchdog, 0);
  tools.clear();
  EXPECT_TRUE(EndsWithin3s(shell, true));
  EXPECT_TRUE(EndsWithin3s(watchdog, true));
}

// The processes whose parent is this program.
std::set<pid_t> Children() {
  std::set<pid_t> out;
  const std::string me = std::to_string(::getpid());
  for (const std::string& pid : Processes()) {
    const std::string stat = ProcFile(pid, "stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 2));
    std::string state, parent;
    fields >> state >> parent;
    if (parent == me) out.insert(std::stoi(pid));
  }
  return out;
}

TEST_F(BashTest, ThreadsThatCannotStartFailTheCommandAlone) {
  const std::set<pid_t> before = Children();
  {
    testing::FailThreadStarts refuse;
    EXPECT_EQ(Bash(Cmd("echo never")).text, "bash: start bash: could not start a thread");
  }
  // The shell that was started for it is gone, reaped with its watchdog.
  EXPECT_EQ(Children(), before);
  EXPECT_EQ(Bash(Cmd("export KEPT=1; echo ok")).text, "ok");
  {
    testing::FailThreadStarts refuse;
    EXPECT_EQ(Bash(Cmd("echo never")).text, "bash: could not start a thread");
  }
  // Nothing was sent to the shell, which stays as it was.
  EXPECT_EQ(Bash(Cmd("echo $KEPT")).text, "1");
}

// This test program run again as a child that runs only the test `name`, its standard output
// read through `out` and its standard input held open through `in` until closed.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  int in = -1;
};

Child SpawnChild(const std::string& name) {
  int out[2], in[2];
  Child child;
  if (::pipe(out) != 0 || ::pipe(in) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  env_store.emplace_back("KIV_BASH_CHILD=1");
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + name;
  char* argv[] = {exe.data(), filter.data(), nullptr};
  if (::posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(in[0]);
  child.out = ::fdopen(out[0], "r");
  child.in = in[1];
  return child;
}

// The rest of the first line of `child`'s output that starts with `prefix`.
std::string LineAfter(const Child& child, std::string_view prefix) {
  char line[4096];
  while (std::fgets(line, sizeof line, child.out) != nullptr) {
    std::string_view text(line);
    if (text.starts_with(prefix)) return std::string(text.substr(prefix.size()));
  }
  return "";
}

void WaitForInputToClose() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

// Run by the next test in a process of its own: starts a shell with a background job, reports
// their ids and waits to be killed.
TEST(BashOwnerChild, Main) {
  if (std::getenv("KIV_BASH_CHILD") == nullptr) GTEST_SKIP() << "helper of another test";
  AgentToolContext env;
  env.workdir = "/";
  BashTool bash(&env);
  CallResult r = Call(bash, Cmd("sleep 1000 & echo $$ $!"));
  std::printf("PIDS %s\n", r.text.c_str());
  (void)std::fflush(stdout);
  WaitForInputToClose();
}

TEST(BashOwnerTest, ShellEndsWhenItsOwnerIsKilled) {
  Child child = SpawnChild("BashOwnerChild.Main");
  ASSERT_GT(child.pid, 0);
  pid_t shell = 0, job = 0;
  std::istringstream fields{LineAfter(child, "PIDS ")};
  fields >> shell >> job;
  ASSERT_GT(shell, 0);
  ASSERT_GT(job, 0);
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  EXPECT_TRUE(Ends(shell));
  EXPECT_TRUE(Ends(job));
  (void)std::fclose(child.out);
  ::close(child.in);
}

// Run by the next test: saves a long output with the signal clean-up installed, as kiv runs,
// reports the saved file and waits for a signal.
TEST(BashSavedOutputChild, Main) {
  if (std::getenv("KIV_BASH_CHILD") == nullptr) GTEST_SKIP() << "helper of another test";
  testing::DefaultSignals({SIGTERM, SIGHUP});
  base::InstallSignalCleanup();
  AgentToolContext env;
  env.workdir = "/";
  BashTool bash(&env);
  CallResult r = Call(bash, Cmd("seq 1 20000"));
  std::string saved = r.text.substr(r.text.find("saved to: ") + 10);
  std::printf("SAVED %s\n", saved.substr(0, saved.find(' ')).c_str());
  (void)std::fflush(stdout);
  WaitForInputToClose();
}

TEST(BashSavedOutputTest, FolderGoesWhenASignalEndsTheRun) {
  for (int signo : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    Child child = SpawnChild("BashSavedOutputChild.Main");
    ASSERT_GT(child.pid, 0);
    std::string file = LineAfter(child, "SAVED ");
    if (!file.empty()) file.pop_back();  // the line feed
    const std::string folder = std::filesystem::path(file).parent_path().string();
    ASSERT_TRUE(std::filesystem::path(folder).filename().string().starts_with("bash-output-"))
        << file;
    EXPECT_TRUE(std::filesystem::exists(file));
    ::kill(child.pid, signo);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << status;
    EXPECT_FALSE(std::filesystem::exists(folder));
    (void)std::fclose(child.out);
    ::close(child.in);
  }
}

}  // namespace
}  // namespace kiv::agenttools
