/*
 * Checks that the KIV_ASSIGN_OR_RETURN and KIV_RETURN_IF_ERROR macros evaluate their expression
 * once, carry on with the value on success and return the error from the enclosing function on
 * failure. Small helpers that succeed or fail on demand are chained through the macros, and a
 * shared call counter shows how far each chain got.
 */
#include "kiv/base/try.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <kiv/base/error.h>

namespace kiv::base {
namespace {

struct Calls {
  int made = 0;
};

// The call is counted before the parity check, so a failing step counts as made.
Result<int> Half(int n, Calls* calls) {
  ++calls->made;
  if (n % 2 != 0) return Fail("odd " + std::to_string(n));
  return n / 2;
}

Status Check(bool ok, Calls* calls) {
  ++calls->made;
  if (!ok) return Fail("check failed");
  return {};
}

// Quarters n through two halvings; what follows a failing step does not run.
Result<int> Quarter(int n, Calls* calls) {
  // The macro declares half in the surrounding scope, which is why the next step can use it.
  KIV_ASSIGN_OR_RETURN(int half, Half(n, calls));
  KIV_ASSIGN_OR_RETURN(auto quarter, Half(half, calls));
  return quarter;
}

TEST(TryTest, AssignOrReturnGivesValueOrFirstError) {
  struct Case {
    int n;
    Result<int> want;
    int calls;
  };
  // 8 halves to 4 and then 2. Both 3 and 6 end in "odd 3", the latter after halving once, so only
  // the call count shows which step failed.
  const std::vector<Case> cases = {
      {8, 2, 2},
      {3, Fail("odd 3"), 1},
      {6, Fail("odd 3"), 2},
  };
  for (const Case& c : cases) {
    Calls calls;
    Result<int> got = Quarter(c.n, &calls);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.n;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.n;
    } else if (!got && !c.want) {
      EXPECT_EQ(got.error().message(), c.want.error().message()) << c.n;
    }
    EXPECT_EQ(calls.made, c.calls) << "each expression runs once, n=" << c.n;
  }
}

TEST(TryTest, AssignOrReturnAssignsToExistingVariable) {
  auto twice = [](int n, Calls* calls) -> Result<int> {
    int half = -1;
    KIV_ASSIGN_OR_RETURN(half, Half(n, calls));
    // The target is also an argument here: the old half must be read before the new value is
    // stored, taking 12 to 6 and then 3.
    KIV_ASSIGN_OR_RETURN(half, Half(half, calls));
    return half;
  };
  Calls calls;
  EXPECT_EQ(twice(12, &calls).value(), 3);
  EXPECT_EQ(twice(2, &calls).error().message(), "odd 1");
}

TEST(TryTest, ReturnIfErrorPropagatesIntoAnyResult) {
  auto steps = [](bool first, bool second, Calls* calls) -> Result<std::string> {
    KIV_RETURN_IF_ERROR(Check(first, calls));
    KIV_RETURN_IF_ERROR(Half(second ? 4 : 5, calls));  // a value-carrying Result works too
    return std::string("done");
  };
  Calls calls;
  EXPECT_EQ(steps(true, true, &calls).value(), "done");
  EXPECT_EQ(calls.made, 2);
  // The counter is cleared so that the next count covers one run alone.
  calls = {};
  EXPECT_EQ(steps(false, true, &calls).error().message(), "check failed");
  EXPECT_EQ(calls.made, 1);
  calls = {};
  EXPECT_EQ(steps(true, false, &calls).error().message(), "odd 5");

  auto void_steps = [](bool ok, Calls* calls) -> Status {
    KIV_RETURN_IF_ERROR(Check(ok, calls));
    return {};
  };
  EXPECT_TRUE(void_steps(true, &calls).has_value());
  EXPECT_FALSE(void_steps(false, &calls).has_value());
}

TEST(TryTest, MoveOnlyValuesAreMovedOut) {
  auto make = [](bool ok) -> Result<std::unique_ptr<int>> {
    if (!ok) return Fail("no value");
    return std::make_unique<int>(7);
  };
  auto use = [&](bool ok) -> Result<int> {
    // A unique_ptr cannot be copied, so this compiles only if the macro moves the value out of the
    // Result.
    KIV_ASSIGN_OR_RETURN(std::unique_ptr<int> p, make(ok));
    return *p;
  };
  EXPECT_EQ(use(true).value(), 7);
  EXPECT_EQ(use(false).error().message(), "no value");
}

// An empty payload is enough, since the test looks it up by type alone.
struct Tag : ErrorPayload {};

TEST(TryTest, ErrorKeepsPayloadAndCause) {
  auto inner = []() -> Result<int> {
    return Fail(Error::Wrap("outer", Error("inner", std::make_shared<Tag>())));
  };
  auto outer = [&]() -> Status {
    KIV_ASSIGN_OR_RETURN(auto v, inner());
    (void)v;
    return {};
  };
  Status s = outer();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "outer: inner");
  // Tag was attached to the inner error, yet it must be found through the wrapping one, after
  // crossing from a Result<int> into a Status.
  EXPECT_TRUE(s.error().Is<Tag>());
  ASSERT_NE(s.error().cause(), nullptr);
}

TEST(TryTest, ExpressionMayHoldCommas) {
  auto pick = [](int a, int b) -> Result<int> { return a + b; };
  auto sum = [&]() -> Result<int> {
    // The comma sits inside the call's parentheses, so the preprocessor does not split the
    // expression there.
    KIV_ASSIGN_OR_RETURN(auto v, pick(1, 2));
    // The sum of 7 is dropped and only its success matters, so v is still 3.
    KIV_RETURN_IF_ERROR(pick(v, 4));
    return v;
  };
  EXPECT_EQ(sum().value(), 3);
}

}  // namespace
}  // namespace kiv::base
