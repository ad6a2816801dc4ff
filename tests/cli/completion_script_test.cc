// @completion: the embedded scripts come out with the program's name filled in.
#include <gtest/gtest.h>

#include "cli/completion/scripts.h"
#include "completion_fixture.h"

namespace {

using kiv::completion_fixture::RunKiv;

// Three things make a script usable: no placeholder is left in it, it registers itself for the
// name "kiv", and it calls back into __complete for its candidates.
TEST(CompletionScript, EachShellGetsItsScriptWithTheName) {
  struct Case {
    // A piece of the script that holds the program's name at the point where the shell ties
    // completion to it.
    std::string shell, registration;
  } cases[] = {
      {"bash", "complete -F __kiv_bash_autocomplete kiv\n"},
      {"zsh", "#compdef kiv\n"},
      {"fish", "complete -c kiv -f -a '(__kiv_fish_complete | string split0)'\n"},
      {"pwsh", "Register-ArgumentCompleter -Native -CommandName 'kiv'"},
  };
  for (const Case& c : cases) {
    auto o = RunKiv({"@completion", c.shell});
    ASSERT_TRUE(o.status) << c.shell;
    EXPECT_EQ(o.out.find("__APPNAME__"), std::string::npos) << c.shell;
    EXPECT_NE(o.out.find(c.registration), std::string::npos) << c.shell;
    EXPECT_NE(o.out.find("__complete"), std::string::npos) << c.shell;
  }
}

// A missing name and an unknown one get different messages, but both list the shells that can be
// asked for.
TEST(CompletionScript, ShellNamesAreChecked) {
  auto none = RunKiv({"@completion"});
  EXPECT_EQ(none.exit_status(), 1);
  EXPECT_EQ(none.status.error().message(),
            "no shell provided for completion command. available shells are [bash fish pwsh zsh]");
  auto unknown = RunKiv({"@completion", "tcsh"});
  EXPECT_EQ(unknown.exit_status(), 1);
  EXPECT_EQ(unknown.status.error().message(),
            "unknown shell tcsh, available shells are [bash fish pwsh zsh]");
  // The output is meant to be run by a shell, so a failure must leave it empty and speak through
  // the error alone.
  EXPECT_EQ(unknown.out, "");
}

}  // namespace
