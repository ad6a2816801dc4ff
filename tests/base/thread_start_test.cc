/*
 * Checks that StartThread either runs its function on a joinable thread or returns an error
 * without running it, and that IsThreadStartFailure tells a refused start from other exceptions.
 * Refusals come from a FailThreadStarts object that acts while in scope, so it is created before
 * the start it should refuse.
 */
#include "kiv/base/thread_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "fail_thread_starts.h"

namespace kiv::base {
namespace {

TEST(StartThread, RunsTheFunctionOnANewThread) {
  std::atomic<bool> ran{false};
  Result<std::thread> t = StartThread([&] { ran = true; });
  ASSERT_TRUE(t.has_value());
  t->join();
  EXPECT_TRUE(ran);
}

TEST(StartThread, ARefusedStartIsAnErrorAndTheFunctionNeverRuns) {
  std::atomic<bool> ran{false};
  testing::FailThreadStarts refuse;
  Result<std::thread> t = StartThread([&] { ran = true; });
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), kThreadStartFailed);
  // Exactly one refusal means the start was tried once, with no retry.
  EXPECT_EQ(refuse.refused(), 1);
  EXPECT_FALSE(ran);
}

TEST(IsThreadStartFailure, TellsARefusedStartFromOtherErrors) {
  std::exception_ptr refused;
  {
    testing::FailThreadStarts refuse;
    try {
      std::thread([] {}).join();
    } catch (...) {
      refused = std::current_exception();
    }
  }
  EXPECT_TRUE(IsThreadStartFailure(refused));
  EXPECT_FALSE(IsThreadStartFailure(std::exception_ptr()));
  EXPECT_FALSE(IsThreadStartFailure(std::make_exception_ptr(std::runtime_error("x"))));
  // This is a std::system_error too, so the exception type alone must not decide; the error code
  // has to count.
  EXPECT_FALSE(IsThreadStartFailure(std::make_exception_ptr(
      std::system_error(std::make_error_code(std::errc::invalid_argument)))));
}

}  // namespace
}  // namespace kiv::base
