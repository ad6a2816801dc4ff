#include "kiv/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fail_thread_starts.h"

namespace kiv::base {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;

TEST(ContextTest, BackgroundNeverEnds) {
  for (const Context& ctx : {Context::Background(), Context()}) {
    EXPECT_FALSE(ctx.Err().has_value());
    EXPECT_FALSE(ctx.Done());
    EXPECT_FALSE(ctx.Deadline().has_value());
    EXPECT_FALSE(ctx.StopToken().stop_possible());
    EXPECT_EQ(ctx.OnDone([] {}), nullptr);
    EXPECT_FALSE(ctx.WaitFor(1ms));
  }
}

TEST(ContextTest, CancelEndsChildrenButNotParents) {
  auto parent = Context::Background().WithCancel();
  auto child = parent.context.WithCancel();
  Context grandchild = child.context.WithValue(&parent, std::make_shared<int>(1));

  child.cancel();
  child.cancel();  // idempotent
  ASSERT_TRUE(child.context.Err().has_value());
  EXPECT_EQ(child.context.Err()->message(), "context canceled");
  EXPECT_TRUE(child.context.Err()->Is<CanceledError>());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(parent.context.Done());

  auto sibling = parent.context.WithCancel();
  parent.cancel();
  EXPECT_TRUE(sibling.context.Err()->Is<CanceledError>());
}

TEST(ContextTest, WithoutCancelKeepsValuesButNotCancellation) {
  static const int key = 0;
  auto parent = Context::Background().WithTimeout(1h);
  Context valued = parent.context.WithValue(&key, std::make_shared<int>(7));
  Context detached = valued.WithoutCancel();
  auto own = detached.WithCancel();

  parent.cancel();
  EXPECT_TRUE(valued.Done());
  EXPECT_FALSE(detached.Done());
  EXPECT_FALSE(detached.Deadline().has_value());
  EXPECT_FALSE(own.context.Done());
  ASSERT_NE(own.context.Value(&key), nullptr);
  EXPECT_EQ(*static_cast<const int*>(own.context.Value(&key).get()), 7);
  own.cancel();
  EXPECT_TRUE(own.context.Done());
}

TEST(ContextTest, ChildOfEndedParentStartsEnded) {
  auto parent = Context::Background().WithCancel();
  parent.cancel();
  auto child = parent.context.WithTimeout(1h);
  ASSERT_TRUE(child.context.Done());
  EXPECT_TRUE(child.context.Err()->Is<CanceledError>());
}

TEST(ContextTest, DeadlineEndsWithDeadlineExceeded) {
  // Not done before its deadline: one far enough off that no pause of this thread reaches it.
  auto later = Context::Background().WithTimeout(1h);
  EXPECT_FALSE(later.context.Done());
  later.cancel();

  // A short one ends by itself, however late this thread gets to look, and never early.
  auto timed = Context::Background().WithTimeout(20ms);
  auto child = timed.context.WithCancel();
  std::promise<void> fired;
  auto handle = child.context.OnDone([&] { fired.set_value(); });

  EXPECT_TRUE(child.context.WaitFor(5s));
  EXPECT_GE(Clock::now(), *timed.context.Deadline());
  ASSERT_TRUE(timed.context.Err().has_value());
  EXPECT_EQ(timed.context.Err()->message(), "context deadline exceeded");
  EXPECT_TRUE(timed.context.Err()->Is<DeadlineExceededError>());
  EXPECT_TRUE(child.context.Err()->Is<DeadlineExceededError>());
  // Err() reports a passed deadline at once; the timer thread runs the callbacks soon after.
  fired.get_future().wait();
  // Cancelling afterwards keeps the first reason.
  timed.cancel();
  EXPECT_TRUE(timed.context.Err()->Is<DeadlineExceededError>());
}

// Exits 0 when each way of making a deadline without a timer gives a context already done with
// the reason, and a later deadline fires; otherwise with the line of the first check that
// failed, as nothing of gtest's reaches the parent of a death test.
[[noreturn]] void DeadlinesWithoutTheTimer() {
  auto check = [](bool ok, int line) {
    if (!ok) std::_Exit(line % 200 + 2);
  };
  auto parent = Context::Background().WithCancel();
  struct Road {
    const char* name;
    std::function<Context::WithCancelResult()> make;
  } roads[] = {
      // Far off, so that the reason stays the timer that did not start, however long this thread
      // stalls as the context is made.
      {"WithTimeout", [&] { return parent.context.WithTimeout(1h); }},
      {"WithDeadline", [&] { return parent.context.WithDeadline(Clock::now() + 1h); }},
  };
  for (const Road& road : roads) {
    testing::FailThreadStarts refuse;
    Context::WithCancelResult timed = road.make();
    std::optional<Error> err = timed.context.Err();
    check(err && err->message() == "could not start a thread", __LINE__);
    check(err && err->Is<TimerNotStartedError>(), __LINE__);
    check(timed.context.Deadline().has_value(), __LINE__);
    check(timed.context.WaitFor(1h), __LINE__);
    check(timed.context.StopToken().stop_requested(), __LINE__);
    bool ran = false;
    auto handle = timed.context.OnDone([&] { ran = true; });
    check(ran, __LINE__);
    auto child = timed.context.WithCancel();
    check(child.context.Err() && child.context.Err()->Is<TimerNotStartedError>(), __LINE__);
    // A cancel later keeps the reason, and the parent goes on.
    timed.cancel();
    check(timed.context.Err()->Is<TimerNotStartedError>(), __LINE__);
    check(!parent.context.Done(), __LINE__);
  }
  auto timed = Context::Background().WithTimeout(10ms);
  std::promise<void> fired;
  auto handle = timed.context.OnDone([&] { fired.set_value(); });
  std::_Exit(fired.get_future().wait_for(5s) == std::future_status::ready ? 0 : 1);
}

// The process's first deadline starts the thread that ends deadlines; one that cannot start it
// gives a context already ended, so that each of its users stops as at a passed deadline and
// says why, and the next deadline starts the thread. Run in a fresh copy of the test program,
// where no deadline has started it yet.
TEST(ContextTest, ADeadlineWhoseTimerCannotStartIsDoneAndTheNextStartsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DeadlinesWithoutTheTimer(), ::testing::ExitedWithCode(0), "");
}

TEST(ContextTest, DeadlineIsTheEarlierOfParentAndOwn) {
  Clock::time_point now = Clock::now();
  struct Case {
    Clock::duration parent, child, want;
  };
  for (const Case& c : {Case{1h, 2h, 1h}, Case{2h, 1h, 1h}}) {
    auto parent = Context::Background().WithDeadline(now + c.parent);
    auto child = parent.context.WithDeadline(now + c.child);
    ASSERT_TRUE(child.context.Deadline().has_value());
    EXPECT_EQ(*child.context.Deadline(), now + c.want);
    EXPECT_EQ(child.context.WithValue(&now, nullptr).Deadline(), child.context.Deadline());
    parent.cancel();
    child.cancel();
  }
  // A time-out beyond the clock's range means no deadline rather than an overflow.
  auto forever = Context::Background().WithTimeout(Clock::duration::max());
  EXPECT_FALSE(forever.context.Deadline().has_value());
  EXPECT_FALSE(forever.context.Done());
  auto never = Context::Background().WithTimeout(Clock::duration::min());
  EXPECT_TRUE(never.context.Err()->Is<DeadlineExceededError>());
}

TEST(ContextTest, PassedDeadlineReportsAtOnce) {
  auto past = Context::Background().WithDeadline(Clock::now() - 1s);
  ASSERT_TRUE(past.context.Done());
  EXPECT_TRUE(past.context.Err()->Is<DeadlineExceededError>());
  past.cancel();
  EXPECT_TRUE(past.context.Err()->Is<DeadlineExceededError>());
}

TEST(ContextTest, ValuesFallBackToAncestorsAndShadow) {
  static const int kUser = 0, kTrace = 0, kMissing = 0;
  Context base = Context::Background().WithValue(&kUser, std::make_shared<std::string>("ann"));
  auto cancelable = base.WithCancel();
  Context traced = cancelable.context.WithValue(&kTrace, std::make_shared<int>(7));
  Context shadowed = traced.WithValue(&kUser, std::make_shared<std::string>("bob"));

  struct Case {
    const Context* ctx;
    const void* key;
    const char* want;  // nullptr: absent
  };
  for (const Case& c : {Case{&traced, &kUser, "ann"}, Case{&shadowed, &kUser, "bob"},
                        Case{&base, &kUser, "ann"}, Case{&traced, &kMissing, nullptr}}) {
    auto v = std::static_pointer_cast<const std::string>(c.ctx->Value(c.key));
    if (c.want == nullptr) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, c.want);
    }
  }
  EXPECT_EQ(*std::static_pointer_cast<const int>(shadowed.Value(&kTrace)), 7);
  EXPECT_EQ(base.Value(&kTrace), nullptr);
  EXPECT_EQ(traced.WithValue(&kTrace, nullptr).Value(&kTrace), nullptr);
  EXPECT_EQ(cancelable.context.Value(nullptr), nullptr);
}

TEST(ContextTest, OnDoneRunsOnceAndUnregisters) {
  auto ctx = Context::Background().WithCancel();
  int kept = 0, dropped = 0;
  auto keep = ctx.context.OnDone([&] { ++kept; });
  ctx.context.OnDone([&] { ++dropped; });  // handle destroyed at once
  ctx.cancel();
  ctx.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  auto after = ctx.context.OnDone([&] { ++late; });  // already ended: runs now
  EXPECT_EQ(late, 1);
}

TEST(ContextTest, OnDoneSeesTheError) {
  auto ctx = Context::Background().WithCancel();
  std::string seen;
  auto handle = ctx.context.OnDone([&] { seen = ctx.context.Err()->message(); });
  ctx.cancel();
  EXPECT_EQ(seen, "context canceled");
}

TEST(ContextTest, StopTokenFollowsTheContext) {
  auto ctx = Context::Background().WithCancel();
  Context valued = ctx.context.WithValue(&ctx, nullptr);
  std::stop_token token = valued.StopToken();
  EXPECT_TRUE(token.stop_possible());
  EXPECT_FALSE(token.stop_requested());
  std::jthread worker([token] {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, token, [] { return false; });
  });
  ctx.cancel();
  worker.join();
  EXPECT_TRUE(token.stop_requested());
}

TEST(ContextTest, WaitForTimesOutOrWakesOnCancel) {
  auto ctx = Context::Background().WithCancel();
  EXPECT_FALSE(ctx.context.WaitFor(5ms));
  // No time-out to fall back on: only the cancel can end this wait.
  std::jthread canceller([&] { ctx.cancel(); });
  EXPECT_TRUE(ctx.context.WaitFor(Clock::duration::max()));
}

TEST(ContextTest, ConcurrentCancelAndDerive) {
  auto root = Context::Background().WithCancel();
  std::atomic<int> ended = 0;
  std::vector<std::jthread> threads;
  std::vector<std::shared_ptr<void>> handles(8);
  std::latch linked(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto child = root.context.WithTimeout(1h);
      handles[t] = child.context.OnDone([&] { ++ended; });
      linked.count_down();
      for (int i = 0; i < 200; ++i) {
        auto grandchild = child.context.WithCancel();
        if (i % 2) grandchild.cancel();
      }
      EXPECT_TRUE(child.context.WaitFor(10s));
    });
  }
  // Every child is linked to the root; the cancel meets them while they derive.
  linked.wait();
  root.cancel();
  threads.clear();
  EXPECT_EQ(ended, 8);
}

TEST(ContextTest, DestroyedChildUnlinksFromParent) {
  auto root = Context::Background().WithCancel();
  for (int i = 0; i < 1000; ++i) {
    auto child = root.context.WithTimeout(1h);
    (void)child;
  }
  root.cancel();  // must not touch the destroyed children
  EXPECT_TRUE(root.context.Done());
}

}  // namespace
}  // namespace kiv::base
