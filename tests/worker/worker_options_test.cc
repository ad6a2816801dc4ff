// What the environment worker refuses before any request: its options, a missing identity and a
// missing credential.
#include <gtest/gtest.h>

#include <kiv/sdk/options.h>
#include <kiv/worker/worker.h>

namespace kiv::worker {
namespace {

// An empty string leaves that setting unset, for the worker's options or its run environment to
// fill. The arguments are all strings, so their order is easy to mix up: work, environment,
// session, key, secret.
HandleItemOptions Item(std::string work_id, std::string environment_id, std::string session_id,
                       std::string key, std::string secret = "") {
  HandleItemOptions o;
  o.work_id = std::move(work_id);
  o.environment_id = std::move(environment_id);
  o.session_id = std::move(session_id);
  o.environment_key = std::move(key);
  o.work_secret = std::move(secret);
  return o;
}

// Either argument may be empty, which is how the Run cases leave out one half of the identity.
EnvironmentWorkerOptions Worker(std::string id, std::string key) {
  EnvironmentWorkerOptions o;
  o.environment_id = std::move(id);
  o.environment_key = std::move(key);
  return o;
}

// Has a valid id and key, so the path option is the one thing left to refuse.
EnvironmentWorkerOptions Unrestricted() {
  EnvironmentWorkerOptions o = Worker("env_1", "k");
  o.unrestricted_paths = true;
  return o;
}

// One millisecond under the 5 second minimum, which shows that the limit is compared exactly and
// not in whole seconds; the error prints it as 4.999s.
EnvironmentWorkerOptions ShortSyncInterval() {
  EnvironmentWorkerOptions o = Worker("env_1", "k");
  o.memory_sync_interval = std::chrono::milliseconds(4999);
  return o;
}

// Leaves the worker's own id and key empty, so what the run environment holds is the one source
// besides the item.
EnvironmentWorkerOptions WithRunEnvironment(base::Environment env) {
  EnvironmentWorkerOptions o;
  o.run_env = std::move(env);
  return o;
}

// A worker's run environment is empty unless its case gives one, so no QUORVELID_WORK_* variable
// of the test process fills a missing setting.
class WorkerOptionsTest : public ::testing::Test {
 protected:
  // A client that no request of these cases may reach.
  sdk::Client client_ = sdk::NewClient(
      {sdk::WithoutEnvironmentDefaults(), sdk::option::WithBaseURL("http://127.0.0.1:9")});
  base::Context ctx_ = base::Context::Background();
};

// The first case lacks both ids and is told of the work id, so that check comes before the one for
// the session id. When the run environment supplies the work id, the same item gets as far as the
// session id error.
TEST_F(WorkerOptionsTest, HandleItemRefusesBeforeAnyRequest) {
  // The middle part shared by the messages for a missing id: the field's name goes before it and
  // the variable that can supply it after.
  const std::string required = " is required — pass it in HandleItemOptions or set ";
  const std::string unrestricted =
      "agenttoolset: UnrestrictedPaths is no longer supported; remove it and list any extra "
      "directories the file tools may reach in AllowedRoots";
  const struct {
    const char* name;
    EnvironmentWorkerOptions worker;
    HandleItemOptions item;
    std::string error;
  } cases[] = {
      {"no work id, no session id",
       {},
       Item("", "env_1", "", "k"),
       "EnvironmentWorker.HandleItem: work_id" + required + "QUORVELID_WORK_ID"},
      {"no session id",
       {},
       Item("w", "env_1", "", "k"),
       "EnvironmentWorker.HandleItem: session_id" + required + "QUORVELID_SESSION_ID"},
      {"work id from the run's environment", WithRunEnvironment({{"QUORVELID_WORK_ID", "w"}}),
       Item("", "env_1", "", "k"),
       "EnvironmentWorker.HandleItem: session_id" + required + "QUORVELID_SESSION_ID"},
      {"no key, no secret",
       {},
       Item("w", "e", "s", ""),
       "EnvironmentWorker.HandleItem: environment_key is required when there is no work secret "
       "— pass it in HandleItemOptions, construct the worker with it, or set "
       "QUORVELID_ENVIRONMENT_KEY"},
      // "e30" is "{}".
      {"a secret without a token",
       {},
       Item("w", "e", "s", "", "e30"),
       "EnvironmentWorker.HandleItem: the work secret carries no sessions token and no "
       "environment key is set — provide a work secret whose payload carries a sessions token, "
       "or provide the environment key"},
      {"unrestricted paths", Unrestricted(), Item("w", "e", "s", "k"),
       "EnvironmentWorker.HandleItem: " + unrestricted},
      {"a short sync interval", ShortSyncInterval(), Item("w", "e", "s", "k"),
       "EnvironmentWorker.HandleItem: memory sync interval must be at least 5s (or zero for the "
       "default, negative to disable): got 4.999s"},
  };
  for (const auto& c : cases) {
    EnvironmentWorker worker(client_, c.worker);
    base::Status s = worker.HandleItem(ctx_, c.item);
    // Has to stop the test on success, as the next line reads the error.
    ASSERT_FALSE(s) << c.name;
    // Compares the whole text: an item that got past the checks and failed on a request would give
    // a different message, so a match also shows where it stopped.
    EXPECT_EQ(s.error().message(), c.error) << c.name;
  }
}

// Polling needs both the environment's id and its key, and lacking either gives the same message.
// The unrestricted case has both, so its error comes from the options; Run puts its own name
// before the text that HandleItem also reports.
TEST_F(WorkerOptionsTest, RunRefusesBeforePolling) {
  const std::string missing =
      "EnvironmentWorker.Run: EnvironmentID and EnvironmentKey are required to poll for work";
  const struct {
    EnvironmentWorkerOptions worker;
    std::string error;
  } cases[] = {
      {Unrestricted(),
       "EnvironmentWorker.Run: agenttoolset: UnrestrictedPaths is no longer supported; remove it "
       "and list any extra directories the file tools may reach in AllowedRoots"},
      {Worker("env_1", ""), missing},
      {Worker("", "k"), missing},
  };
  for (const auto& c : cases) {
    // A new worker for each case, so no case depends on what an earlier one left behind.
    EnvironmentWorker worker(client_, c.worker);
    base::Status s = worker.Run(ctx_);
    ASSERT_FALSE(s) << c.error;
    EXPECT_EQ(s.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kiv::worker
