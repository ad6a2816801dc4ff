/*
 * Checks that Environment is an independent copy of variables in which the last setting of a name
 * wins, and that its NAME=value entries match the process's own.
 */
#include "kiv/base/environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern char** environ;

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

  // Only the first equals sign ends the name, so this value comes back whole in "B=x=y".
  env.Set("B", "x=y");
  env.Set("A", "3");
  env.Unset("EMPTY");
  env.Unset("MISSING");
  EXPECT_EQ(env.Entries(), (Entries{"A=3", "B=x=y"}));
}

std::vector<std::string> ProcessEntries() {
  Entries out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

// The copy holds the process's variables as they are; changing it leaves the process alone.
TEST(EnvironmentTest, CopyOfTheProcessIsIndependent) {
  const Entries process = ProcessEntries();
  ASSERT_FALSE(process.empty());
  Environment env = Environment::FromProcess();
  // Vectors compare in order, so Entries must also keep the order of environ.
  EXPECT_EQ(env.Entries(), process);
  env.Set("KIV_ENVIRONMENT_TEST", "copy");
  env.Unset(process.front().substr(0, process.front().find('=')));
  EXPECT_EQ(ProcessEntries(), process);
}

}  // namespace
}  // namespace kiv::base
