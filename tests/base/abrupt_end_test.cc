/*
 * Registers two plain functions that append to g_ran, one of them twice, and checks that a repeat
 * still returns true and order is kept.
 */
#include "kiv/base/abrupt_end.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::base {
namespace {

std::string g_ran;
void First() { g_ran += "first "; }
void Second() { g_ran += "second "; }

TEST(AbruptEnd, RunsEachHookOnceInTheOrderRegistered) {
  EXPECT_TRUE(RunOnAbruptEnd(&First));
  EXPECT_TRUE(RunOnAbruptEnd(&Second));
  EXPECT_TRUE(RunOnAbruptEnd(&First));  // already there: not run twice
  g_ran.clear();
  RunAbruptEndHooks();
  EXPECT_EQ(g_ran, "first second ");
}

}  // namespace
}  // namespace kiv::base
