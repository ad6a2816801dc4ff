/*
 * Checks that GetEnv tells an empty variable from an unset one, and that WarnOnce writes its line
 * to standard error for the first call with a key and returns whether it wrote. The record of keys
 * is shared between threads, and the tests use keys of their own.
 */
#include "base/env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/warn_once.h"

namespace base {
namespace {

TEST(EnvTest, EmptyIsNotUnset) {
  ::setenv("KIV_TEST_SET", "value", 1);
  ::setenv("KIV_TEST_EMPTY", "", 1);
  ::unsetenv("KIV_TEST_UNSET");
  EXPECT_EQ(GetEnv("KIV_TEST_SET"), "value");
  EXPECT_EQ(GetEnv("KIV_TEST_EMPTY"), "");
  EXPECT_EQ(GetEnv("KIV_TEST_UNSET"), std::nullopt);
}

TEST(WarnOnceTest, WritesEachKeyOnce) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(WarnOnce("test-a", "Note: first"));
  EXPECT_FALSE(WarnOnce("test-a", "Note: again"));
  EXPECT_TRUE(WarnOnce("test-b", "Note: other"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Note: first\nNote: other\n");
}

TEST(WarnOnceTest, RacingThreadsWriteOnce) {
  ::testing::internal::CaptureStderr();
  std::atomic<int> written = 0;
  {
    // The inner scope joins the threads, so that the count and the captured text are complete when
    // read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] { written += WarnOnce("test-race", "Note: raced"); });
    }
  }
  EXPECT_EQ(written, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Note: raced\n");
}

}  // namespace
}  // namespace base
