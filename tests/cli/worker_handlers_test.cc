#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <kiv/api/environments.h>
#include <kiv/base/files.h>
#include <kiv/base/quote.h>

#include "../base/fail_thread_starts.h"
#include "../base/open_descriptors.h"
#include "cli/worker/commands.h"

namespace kiv::cli::worker {
namespace {

using Vars = base::Environment::Variables;

constexpr const CommandSpec* kRootCommands[] = {&kWorkerCommand};
constexpr CommandSpec kRoot = {.name = "kiv", .commands = kRootCommands};

struct Outcome {
  base::Status status;
  std::string out, err;
};

// `kiv beta:worker <args>` with `env` as the run's whole environment.
Outcome RunWorker(std::vector<std::string> args, const Vars& env) {
  Outcome o;
  args.insert(args.begin(), {"kiv", "beta:worker"});
  RunIo io;
  io.out = [&o](std::string_view s) { o.out += s; };
  io.err = [&o](std::string_view s) { o.err += s; };
  io.usage = [&o](std::string_view s) { o.err += s; };
  io.env = base::Environment(env);
  o.status = Execute(kRoot, args, base::Context::Background(), io);
  return o;
}

// `run` and `poll` take their credential and base URL from the run's environment and check them
// before anything is sent: a --max-idle that does not parse, read right after those checks, ends
// a command that passed them, so none of these cases reaches the network.
TEST(WorkerCommandTest, ChecksTheRunsEnvironmentBeforeSending) {
  const std::string idle = R"(invalid value "bogus" for flag -max-idle: parse error)";
  const std::string no_credential =
      "provide an environment key (--environment-key or QUORVELID_ENVIRONMENT_KEY) or a work "
      "secret (--work-secret-file, QUORVELID_WORK_SECRET_FILE, or QUORVELID_WORK_SECRET)";
  const std::string bad_variable =
      R"(QUORVELID_BASE_URL "api.example.com" is missing a scheme (expected http:// or https://))";
  const std::string unrestricted =
      "--unrestricted-paths is no longer supported: the file tools always stay inside --workdir "
      "and the session's attached memory stores; remove the flag";
  auto run = [](std::vector<std::string> flags) {
    std::vector<std::string> args = {"run",       "--session-id", "sess_1",
                                     "--work-id", "work_1",       "--environment-id",
                                     "env_1",     "--max-idle",   "bogus"};
    args.insert(args.end(), flags.begin(), flags.end());
    return args;
  };
  auto poll = [](std::vector<std::string> flags) {
    std::vector<std::string> args = {"poll", "--environment-id", "env_1", "--environment-key",
                                     "key",  "--max-idle",       "bogus"};
    args.insert(args.end(), flags.begin(), flags.end());
    return args;
  };
  const Vars secret_and_bad_url = {{"QUORVELID_WORK_SECRET", "sec"},
                                   {"QUORVELID_BASE_URL", "api.example.com"}};
  const Vars bad_url = {{"QUORVELID_BASE_URL", "api.example.com"}};
  struct Case {
    std::vector<std::string> args;
    Vars env;
    std::string error;
  };
  const Case cases[] = {
      {run({}), {}, no_credential},
      {run({}), {{"QUORVELID_WORK_SECRET", ""}}, no_credential},
      {run({}), {{"QUORVELID_WORK_SECRET", "sec"}}, idle},
      {run({}), {{"QUORVELID_ENVIRONMENT_KEY", "key"}}, idle},
      {run({"--unrestricted-paths"}), {{"QUORVELID_WORK_SECRET", "sec"}}, unrestricted},
      // A variable that is no URL stops the command, unless --base-url names another one.
      {run({}), secret_and_bad_url, bad_variable},
      {run({"--base-url", "http://127.0.0.1:9"}), secret_and_bad_url, idle},
      {run({"--base-url", "api.example.com"}), secret_and_bad_url, bad_variable},
      {poll({}), bad_url, bad_variable},
      {poll({"--base-url", "http://127.0.0.1:9"}), bad_url, idle},
      {poll({"--base-url", "http://127.0.0.1:9", "--on-work", "in-process"}), bad_url, idle},
      // An on-work script would inherit the variable, so there the flag does not excuse it.
      {poll({"--base-url", "http://127.0.0.1:9", "--on-work", "on-work.sh"}), bad_url,
       bad_variable},
  };
  for (const Case& c : cases) {
    Outcome o = RunWorker(c.args, c.env);
    const std::string name = c.args[0] + " " + c.args.back();
    ASSERT_FALSE(o.status) << name;
    EXPECT_EQ(o.status.error().message(), c.error) << name;
    EXPECT_EQ(o.out + o.err, "") << name;
  }
}

class OnWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kiv-on-work-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void WriteScript(const std::string& name, const std::string& body, mode_t mode = 0700) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
  }

  // Hands one session item to `script` under `env`; the log lines go to `log_`.
  base::Status Handle(const std::string& script, const Vars& env) {
    ::kiv::worker::Logger log(::kiv::worker::LogFormat::kText, ::kiv::worker::Level::kInfo,
                              [this](std::string_view line) { log_ += line; });
    OnWorkHandler handler = NewOnWorkRunner(script, "env-key", log, base::Environment(env));
    ::kiv::worker::WorkItem item(
        R"({"id":"work_1","data":{"id":"sess_1","type":"session"},"environment_id":"env_1",)"
        R"("secret":"s3","state":"queued","type":"work"})");
    return handler(base::Context::Background(), item);
  }

  std::string dir_;
  std::string log_;
};

// A bare script name is looked up in the run's PATH, and the script starts with the run's
// environment, the item's variables replacing any the run had.
TEST_F(OnWorkTest, ScriptIsFoundAndStartedWithTheRunsEnvironment) {
  // An entry that is not executable is passed over for a later one that is.
  std::filesystem::create_directory(dir_ + "/first");
  std::ofstream(dir_ + "/first/on-work") << "#!/bin/sh\nexit 9\n";
  const std::string out = dir_ + "/seen";
  WriteScript("on-work", "cat > " + out + ".json; env > " + out + ".env");
  base::Status status = Handle("on-work", {{"PATH", dir_ + "/first:" + dir_ + ":/usr/bin:/bin"},
                                           {"RUN_ONLY", "yes"},
                                           {"QUORVELID_WORK_ID", "stale"}});
  ASSERT_TRUE(status) << status.error().message() << "\n" << log_;

  base::Result<std::string> env = base::ReadFile(out + ".env");
  ASSERT_TRUE(env);
  for (std::string_view line :
       {"RUN_ONLY=yes\n", "QUORVELID_WORK_ID=work_1\n", "QUORVELID_ENVIRONMENT_ID=env_1\n",
        "QUORVELID_SESSION_ID=sess_1\n", "QUORVELID_ENVIRONMENT_KEY=env-key\n"}) {
    EXPECT_NE(env->find(line), std::string::npos) << line;
  }
  EXPECT_EQ(env->find("stale"), std::string::npos);
  base::Result<std::string> stdin_text = base::ReadFile(out + ".json");
  ASSERT_TRUE(stdin_text);
  EXPECT_NE(stdin_text->find(R"("id":"work_1")"), std::string::npos);
  EXPECT_NE(log_.find(R"(msg="spawning on-work script" script=on-work work_id=work_1)"),
            std::string::npos)
      << log_;
}

// A bare name that the run's PATH does not hold ends polling.
TEST_F(OnWorkTest, ScriptMissingFromTheRunsPathIsFatal) {
  base::Status status = Handle("on-work", {{"PATH", "/nonexistent"}});
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is<FatalWorkerError>());
  EXPECT_EQ(status.error().message(),
            R"(fatal worker error: on-work script "on-work" is unrunnable: exec: "on-work": )"
            "executable file not found in $PATH");
}

// A feeder that cannot start leaves no script run; a script that no thread would wait for goes
// at once, reaped. Either way polling ends as a refusal that says why, holding nothing.
TEST_F(OnWorkTest, AScriptWithoutItsThreadsEndsPollingAndLeavesNoProcess) {
  for (int let_through : {0, 1}) {  // the feeder's start, then the waiter's
    SCOPED_TRACE(let_through);
    const std::string pid_file = dir_ + "/pid" + std::to_string(let_through);
    WriteScript("on-work", "echo $$ > " + pid_file + ".tmp; mv " + pid_file + ".tmp " + pid_file +
                               "; exec sleep 30");
    const int descriptors = kiv::testing::OpenDescriptors();
    const auto start = std::chrono::steady_clock::now();
    base::Status status;
    {
      kiv::testing::FailThreadStarts refuse(let_through);
      status = Handle(dir_ + "/on-work", {{"PATH", "/usr/bin:/bin"}});
      EXPECT_EQ(refuse.refused(), 1);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is<FatalWorkerError>());
    EXPECT_EQ(status.error().message(), "fatal worker error: on-work script " +
                                            base::Quote(dir_ + "/on-work") +
                                            " cannot run: could not start a thread");
    EXPECT_EQ(kiv::testing::OpenDescriptors(), descriptors);
    base::Result<std::string> pid = base::ReadFile(pid_file);
    if (let_through == 0) {
      EXPECT_FALSE(pid) << "the script ran without its input";
    }
    // A script that got as far as its pid is gone, and reaped: a zombie would still be signalled.
    if (pid) {
      EXPECT_NE(::kill(std::stoi(*pid), 0), 0);
    }
  }
}

}  // namespace
}  // namespace kiv::cli::worker
