// A work item's lease when the process cannot start the thread that ends deadlines: the item
// fails with the reason, as HandleItem promises a status, rather than ending the program.
#include <gtest/gtest.h>

#include <cstdlib>

#include <kiv/sdk/options.h>
#include <kiv/worker/worker.h>

#include "../base/fail_thread_starts.h"

namespace kiv::worker {
namespace {

// Exits 0 when the item fails with the reason; 2 when it succeeds, 3 when it fails otherwise.
[[noreturn]] void HandleAnItemWithoutTheTimer() {
  sdk::Client client = sdk::NewClient(
      {sdk::WithoutEnvironmentDefaults(), sdk::option::WithBaseURL("http://127.0.0.1:9")});
  EnvironmentWorkerOptions options;
  options.environment_id = "env_1";
  options.environment_key = "k";
  EnvironmentWorker worker(client, options);
  HandleItemOptions item;
  item.work_id = "w";
  item.environment_id = "env_1";
  item.session_id = "s";
  base::Status handled;
  {
    testing::FailThreadStarts refuse;
    handled = worker.HandleItem(base::Context::Background(), item);
  }
  if (handled) std::_Exit(2);
  std::_Exit(handled.error().message() == "heartbeat: could not start a thread" ? 0 : 3);
}

// The first heartbeat's deadline is the process's first, which starts the timer's thread: run in
// a fresh copy of the test program, where no deadline has started it yet.
TEST(WorkLeaseTest, AHeartbeatWhoseDeadlineCannotBeTimedFailsTheItem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(HandleAnItemWithoutTheTimer(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kiv::worker
