/*
 * Checks that a stack of actions runs them newest first and only once, and that a context can
 * carry the stack.
 */
#include "kiv/sdk/exit_stack.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::sdk::exitstack {
namespace {

TEST(ExitStack, RunsLastFirstAndOnce) {
  Stack stack("s/t");
  std::string order;
  stack.Push([&] { order += "A"; });
  stack.Push([&] { order += "B"; });
  stack.Push([&] { order += "C"; });
  stack.Close();
  // Finds nothing left to run, so no letter is added.
  stack.Close();
  EXPECT_EQ(order, "CBA");
}

TEST(ExitStack, ActionPushedDuringCloseRunsNextTime) {
  Stack stack;
  std::string order;
  // Pushes while Close is running it; the new action has to wait for the second Close.
  stack.Push([&] {
    order += "1";
    stack.Push([&] { order += "2"; });
  });
  stack.Close();
  EXPECT_EQ(order, "1");
  stack.Close();
  EXPECT_EQ(order, "12");
}

TEST(ExitStack, TravelsInContext) {
  auto background = base::Context::Background();
  EXPECT_EQ(FromContext(background), nullptr);
  auto stack = std::make_shared<Stack>("sess/thr");
  auto ctx = NewContext(background, stack);
  EXPECT_EQ(FromContext(ctx), stack);
}

}  // namespace
}  // namespace kiv::sdk::exitstack
