// The default chain's credential_process: a call whose context has ended starts no command, and
// running out of memory anywhere in a renewal leaves no descriptor open.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/sdk/cloud/aws_config.h>

#include "../base/fail_allocations.h"
#include "../base/open_descriptors.h"

namespace {

std::atomic<int> g_spawns{0};

}  // namespace

// The test program's own posix_spawn comes before the C library's for every caller; it counts
// the programs started, which a command killed at once may not live long enough to show.
extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  g_spawns.fetch_add(1);
  using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                        const posix_spawnattr_t*, char* const[], char* const[]);
  static const auto real = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "posix_spawn"));
  return real(pid, path, actions, attr, argv, envp);
}

namespace kiv::sdk::cloud {
namespace {

namespace fs = std::filesystem;

// A profile whose credential_process leaves a marker and prints credentials that last until
// 2100, so that one run serves every later call.
class CredentialProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kiv-aws-process-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    marker_ = dir_ + "/started";
    std::ofstream(dir_ + "/config")
        << "[profile helper]\ncredential_process = touch '" << marker_
        << "'; printf '{\"Version\":1,\"AccessKeyId\":\"AKP\",\"SecretAccessKey\":\"SKP\","
           "\"Expiration\":\"2100-01-01T00:00:00Z\"}'\n";
    env_ = base::Environment({{"AWS_CONFIG_FILE", dir_ + "/config"},
                              {"AWS_SHARED_CREDENTIALS_FILE", dir_ + "/credentials"},
                              {"AWS_EC2_METADATA_DISABLED", "true"},
                              {"PATH", "/usr/bin:/bin"}});
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<AwsCredentialsProvider> Chain() const {
    return DefaultCredentialsChain("helper", env_, {"us-east-1", nullptr});
  }

  std::string dir_, marker_;
  base::Environment env_;
};

TEST_F(CredentialProcessTest, AnEndedContextStartsNoCommand) {
  auto cancelled = base::Context::Background().WithCancel();
  cancelled.cancel();
  auto lapsed = base::Context::Background().WithDeadline(base::Context::Clock::now() -
                                                         std::chrono::seconds(1));
  struct Case {
    const char* what;
    base::Context ctx;
    std::string error;
  } cases[] = {
      {"cancelled", cancelled.context, "credential_process: context canceled"},
      {"past its deadline", lapsed.context, "credential_process: context deadline exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_spawns = 0;
    auto got = Chain()->Retrieve(c.ctx);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_EQ(g_spawns.load(), 0);
    EXPECT_FALSE(fs::exists(marker_));
  }

  // Credentials the chain holds still serve such a call, without a command.
  auto chain = Chain();
  ASSERT_TRUE(chain->Retrieve(base::Context::Background()));
  ASSERT_TRUE(fs::exists(marker_));
  g_spawns = 0;
  auto kept = chain->Retrieve(cancelled.context);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->access_key_id, "AKP");
  EXPECT_EQ(g_spawns.load(), 0);
}

// Whichever allocation of a renewal fails, every descriptor it opened is closed again.
TEST_F(CredentialProcessTest, RunningOutOfMemoryLeavesNoDescriptor) {
  const int before = kiv::testing::OpenDescriptors();
  bool completed = false;
  int started = 0;
  for (long n = 0; !completed && n < 5000; ++n) {
    SCOPED_TRACE(n);
    auto chain = Chain();
    g_spawns = 0;
    try {
      kiv::testing::FailAllocationAfter(n);
      auto got = chain->Retrieve(base::Context::Background());
      completed = kiv::testing::StopFailingAllocations();
      if (completed) {
        EXPECT_TRUE(got) << got.error().message();
      }
    } catch (const std::bad_alloc&) {
      (void)kiv::testing::StopFailingAllocations();
    }
    started += g_spawns.load();
    ASSERT_EQ(kiv::testing::OpenDescriptors(), before);
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(started, 0);  // some failures came after the command had started
}

}  // namespace
}  // namespace kiv::sdk::cloud
