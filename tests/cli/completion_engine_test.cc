// The __complete protocol against the fixture tree: which candidates each typed line gets, in
// which line form, and when the shell is told to complete file names instead.
#include <gtest/gtest.h>

#include "cli/completion/completion.h"
#include "completion_fixture.h"

namespace {

using kiv::completion_fixture::RunKiv;

std::map<std::string, std::string> Style(std::string style) {
  return {{"COMPLETION_STYLE", std::move(style)}};
}

TEST(CompleteProtocol, CandidatesForTypedWords) {
  struct Case {
    std::string style;
    std::vector<std::string> words;  // after __complete
    std::string out;
    int status;
  } cases[] = {
      // bash puts a double-hyphen word first; it names no flag and is passed over.
      {"bash", {"--", "mes"}, "messages\n", 0},
      // A half-typed group offers each namespace once, without descriptions.
      {"bash", {"--", "be"}, "beta\n", 0},
      {"fish", {"--", "m"}, "messages\tMessages\nmodels\tModels\nmdl\tModels\n", 0},
      // bash splits at colons and replaces only the last piece.
      {"bash", {"--", "beta", ":", "ag"}, "agents\nagents:versions\n", 0},
      {"zsh", {"beta:ag"}, "beta\\:agents:Agents\nbeta\\:agents\\:versions:Agent versions\n", 0},
      {"fish", {"--", "messages:"}, "messages:batches\tBatches\n", 0},
      // Subcommands, then the help command the parser gives every group.
      {"bash", {"--", "messages", ""}, "create\ncount-tokens\nhelp\nh\n", 0},
      {"bash", {"--", "messages", "cr"}, "create\n", 0},
      // An alias does not lead into a group: the root's commands are offered again.
      {"bash", {"--", "mdl", "me"}, "messages\n", 0},
      // Flags: declared order, inner flags after their object flag, hidden ones too; only the
      // command's own flags, not the root's.
      {"fish",
       {"--", "messages", "create", "--m"},
       "--model\tThe model.\n--max-tokens\tToken limit.\n--metadata\tMetadata.\n"
       "--metadata.user-id\tThe user.\n",
       0},
      {"bash", {"--", "messages", "create", "--h"}, "--hidden-opt\n", 0},
      {"bash", {"--", "-"}, "--debug\n--format\n--raw-output\n-r\n--secret-flag\n", 0},
      // The word after a flag that takes a value is that value: file names.
      {"bash", {"--", "messages", "create", "--model", ""}, "", 10},
      {"zsh", {"messages", "create", "--max-tokens", "1"}, "", 10},
      // A boolean flag takes no value, so commands and flags are offered after it.
      {"bash", {"--", "messages", "create", "--stream", "--st"}, "--stream\n", 0},
      // A value-taking flag's value is skipped, not read as a command.
      {"bash", {"--", "--format", "messages", "mo"}, "models\n", 0},
      // A global flag after the group is not the group's flag: its value is tried as a command.
      {"bash", {"--", "messages", "--format", "json", "cr"}, "create\n", 0},
      {"bash", {"--", "messages", "--format=json", "cr"}, "create\n", 0},
      // The root hides its hidden commands once any word is given.
      {"bash", {"--", "@"}, "", 0},
      {"bash", {"--", "beta:int"}, "", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto o = RunKiv(args, Style(c.style));
    std::string typed;
    for (const auto& w : c.words) typed += "[" + w + "]";
    EXPECT_EQ(o.out, c.out) << c.style << " " << typed;
    EXPECT_EQ(o.exit_status(), c.status) << c.style << " " << typed;
    EXPECT_EQ(o.err, "") << typed;
  }
}

TEST(CompleteProtocol, NoWordsOffersEveryRootCommandHiddenOnesIncluded) {
  auto o = RunKiv({"__complete"}, Style("bash"));
  EXPECT_EQ(o.exit_status(), 0);
  // Nothing is typed to collapse against, so the groups keep their full names.
  EXPECT_EQ(o.out,
            "messages\nmessages:batches\nbeta:agents\nbeta:agents:versions\nmodels\nmdl\n"
            "beta:internal\n@manpages\n__complete\n@completion\n");
}

TEST(CompleteProtocol, StyleMustBeNamedExactly) {
  auto unset = RunKiv({"__complete", "--", "m"});
  EXPECT_EQ(unset.exit_status(), 1);
  EXPECT_EQ(unset.status.error().message(),
            "COMPLETION_STYLE must be set to 'bash', 'zsh', 'pwsh', 'fish'");
  EXPECT_EQ(unset.out, "");
  for (std::string style : {"Bash", "", "tcsh"}) {
    auto o = RunKiv({"__complete", "--", "m"}, Style(style));
    EXPECT_EQ(o.exit_status(), 1) << style;
    EXPECT_EQ(o.status.error().message(),
              "COMPLETION_STYLE must be set to 'bash', 'zsh', 'pwsh', or 'fish'");
  }
}

TEST(CompleteProtocol, HalfTypedFlagsAreNotParsed) {
  // With flag parsing on, --bogus and --help would end the run before the action.
  auto o = RunKiv({"__complete", "messages", "create", "--bogus", "--help", "--st"}, Style("pwsh"));
  EXPECT_EQ(o.exit_status(), 0);
  EXPECT_EQ(o.out, "--stream\n");
}

TEST(CompletionParts, RebuildColonSeparatedArgs) {
  using V = std::vector<std::string>;
  struct Case {
    V in, out;
  } cases[] = {
      {{"beta", ":", "agents", "create"}, {"beta:agents", "create"}},
      {{"beta", ":", "agents", ":", "versions"}, {"beta:agents:versions"}},
      {{"beta", ":"}, {"beta:"}},
      {{"a", ":", ":"}, {"a::"}},
      {{":", "x"}, {":", "x"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kiv::cli::completion::RebuildColonSeparatedArgs(c.in), c.out);
  }
}

TEST(CompletionParts, DescriptionIsTheFirstParagraphOnOneLine) {
  auto c =
      kiv::cli::completion::NewShellCompletion("x", "  Get one\n  widget,\tfast.\n\nMore text.");
  EXPECT_EQ(c.usage, "Get one widget, fast.");
  EXPECT_EQ(kiv::cli::completion::NewShellCompletion("x", "").usage, "");
}

TEST(CompletionParts, FindFlagLooksOnlyAtVisibleOwnFlags) {
  using kiv::cli::completion::FindFlag;
  const auto& create = kiv::completion_fixture::kMessagesCreate;
  ASSERT_TRUE(FindFlag(create, "--model"));
  EXPECT_TRUE(FindFlag(create, "---model")->takes_value);
  EXPECT_FALSE(FindFlag(create, "--stream")->takes_value);
  EXPECT_TRUE(FindFlag(create, "--metadata.user-id"));
  EXPECT_FALSE(FindFlag(create, "--hidden-opt"));
  EXPECT_FALSE(FindFlag(create, "--model=x"));
  EXPECT_FALSE(FindFlag(create, "--format"));
  EXPECT_EQ(FindFlag(kiv::completion_fixture::kRoot, "-r")->name, "raw-output");
}

}  // namespace
