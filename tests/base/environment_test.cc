#include "base/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kiv::base {
namespace {

using Entries = std::vector<std::string>;

TEST(EnvironmentTest, TellsEmptyFromUnsetAndKeepsOneEntryPerName) {
  Environment env(Environment::Variables{{"A", "1"}, {"EMPTY", ""}, {"A", "2"}});
  EXPECT_EQ(env.Get("A"), "2");
  EXPECT_EQ(env.Get("EMPTY"), "");
  EXPECT_EQ(env.Get("MISSING"), std::nullopt);
  EXPECT_EQ(env.Value("MISSING"), "");
  EXPECT_EQ(env.Entries(), (Entries{"A=2", "EMPTY="}));

  env.Set("B", "x=y");
  env.Set("A", "3");
  env.Unset("EMPTY");
  env.Unset("MISSING");
  EXPECT_EQ(env.Entries(), (Entries{"A=3", "B=x=y"}));
}

// The copy is the process's environment at that moment; changing either leaves the other alone.
TEST(EnvironmentTest, CopyOfTheProcessIsIndependent) {
  ::setenv("KIV_ENVIRONMENT_TEST", "before", 1);
  Environment env = Environment::FromProcess();
  ::setenv("KIV_ENVIRONMENT_TEST", "after", 1);
  EXPECT_EQ(env.Get("KIV_ENVIRONMENT_TEST"), "before");
  env.Unset("KIV_ENVIRONMENT_TEST");
  EXPECT_STREQ(::getenv("KIV_ENVIRONMENT_TEST"), "after");
  ::unsetenv("KIV_ENVIRONMENT_TEST");
}

}  // namespace
}  // namespace kiv::base
