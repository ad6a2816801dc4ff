/*
 * Checks that a warning reaches stderr only the first time its key is used, both on one thread and
 * when eight threads race on one key. Both tests capture stderr around the calls and draw their
 * keys from one counter.
 */
#include "kiv/base/warn_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kiv::base {
namespace {

// Keys are per process, so each run of a test (--gtest_repeat) needs keys of its own.
std::string FreshKey(std::string_view name) {
  static std::atomic<int> runs = 0;
  return std::string(name) + "-" + std::to_string(runs++);
}

TEST(WarnOnceTest, WritesEachKeyOnce) {
  const std::string a = FreshKey("a"), b = FreshKey("b");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(WarnOnce(a, "Note: first"));
  EXPECT_FALSE(WarnOnce(a, "Note: again"));
  EXPECT_TRUE(WarnOnce(b, "Note: other"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Note: first\nNote: other\n");
}

TEST(WarnOnceTest, RacingThreadsWriteOnce) {
  const std::string key = FreshKey("race");
  ::testing::internal::CaptureStderr();
  std::atomic<int> written = 0;
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all eight before
    // the count is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] { written += WarnOnce(key, "Note: raced"); });
    }
  }
  EXPECT_EQ(written, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Note: raced\n");
}

}  // namespace
}  // namespace kiv::base
