// Help texts byte for byte, and the similarity measure behind suggestions.
#include <gtest/gtest.h>

#include "cli/parser/help.h"
#include "cli/parser/suggest.h"
#include "cli/parser/tabwriter.h"
#include "parser_fixture.h"

namespace {

// Compares the help built from the fixture's command tree with its full text, then checks column
// alignment and the scores used for suggestions. CommandHelp takes a lineage, the specs from the
// root down to the command described, and the last one decides which sections appear. Names, usage
// texts and flag order come from parser_fixture.h, so a change there shows up here. The category
// and equal-score tests declare small specs of their own.
TEST(HelpLayout, Root) {
  const kiv::cli::CommandSpec* lineage[] = {&kiv::fixture::kRoot};
  // Commands without a category are aligned apart from those under a heading: "login" is followed
  // by two blanks, though "widgets" is longer. An empty usage text still leaves the two blanks at
  // the end of its row. The option column is set by "--workspace-id string", 21 cells, plus 2.
  EXPECT_EQ(
      kiv::cli::CommandHelp(lineage),
      "NAME:\n"
      "   kiv - CLI for testing\n"
      "\n"
      "USAGE:\n"
      "   kiv [global options] [command [command options]]\n"
      "\n"
      "VERSION:\n"
      "   2.17.0\n"
      "\n"
      "COMMANDS:\n"
      "   login  Log in\n"
      "\n"
      "   API RESOURCE:\n"
      "     widgets  \n"
      "     gadgets  \n"
      "\n"
      "GLOBAL OPTIONS:\n"
      "   --debug                Enable debug logging\n"
      "   --format string        The format for displaying response data (default: \"auto\")\n"
      "   --raw-output, -r       Print strings without quotes.\n"
      "   --[no-]color           Color the output\n"
      "   --workspace-id string  Workspace to use. [$TEST_WORKSPACE_ID]\n"
      "   --help, -h             show help\n"
      "   --version, -v          print the version\n"
      "\n"
      "FOOTER:\n"
      "   text\n");
}

TEST(HelpLayout, GroupListsVerbsAndItsHelpCommand) {
  const kiv::cli::CommandSpec* lineage[] = {&kiv::fixture::kRoot, &kiv::fixture::kWidgets};
  // The second paragraph of "retrieve" starts in the usage column: 3 blanks, 8 letters and 2
  // blanks make 13. Unlike a verb, the group shows no global options.
  EXPECT_EQ(kiv::cli::CommandHelp(lineage),
            "NAME:\n"
            "   kiv widgets\n"
            "\n"
            "USAGE:\n"
            "   kiv widgets [command [command options]]\n"
            "\n"
            "CATEGORY:\n"
            "   API RESOURCE\n"
            "\n"
            "COMMANDS:\n"
            "   create    Create Widget\n"
            "   retrieve  Get Widget\n"
            "\n"
            "             Returns one widget.\n"
            "   list      List Widgets\n"
            "   stop      Stop\n"
            "   help, h   Shows a list of commands or help for one command\n"
            "\n"
            "OPTIONS:\n"
            "   --help, -h  show help\n");
}

TEST(HelpLayout, VerbWithInnerFlagsAndGlobalOptions) {
  const kiv::cli::CommandSpec* lineage[] = {&kiv::fixture::kRoot, &kiv::fixture::kWidgets,
                                            &kiv::fixture::kCreate};
  // Inner flags follow their outer flag, two cells deeper, and share its columns. The long form of
  // --server takes 51 cells, so usage texts start 53 cells after the margin, and rows without one
  // keep the padding. --help stands among the verb's own options and --version is absent, as it
  // belongs to the root.
  EXPECT_EQ(
      kiv::cli::CommandHelp(lineage),
      "NAME:\n"
      "   kiv widgets create - Create Widget\n"
      "\n"
      "USAGE:\n"
      "   kiv widgets create [options] [global options]\n"
      "\n"
      "OPTIONS:\n"
      "   --name string                                        The widget's name.\n"
      "   --count int                                          How many.\n"
      "   --note string                                        A note.\n"
      "   --config '{key: value}'                              Settings.\n"
      "     --config.mode string                               The mode.\n"
      "     --config.level int                                 \n"
      "     --config.enabled                                   \n"
      "   --server '{key: value}' [ --server '{key: value}' ]  Servers.\n"
      "     --server.name string                               Name.\n"
      "     --server.url string                                URL.\n"
      "   --tag string [ --tag string ]                        Tags.\n"
      "   --extra value                                        Anything.\n"
      "   --beta string [ --beta string ]                      Beta versions.\n"
      "   --dry-run                                            Do not send.\n"
      "   --help, -h                                           show help\n"
      "\n"
      "GLOBAL OPTIONS:\n"
      "   --debug                Enable debug logging\n"
      "   --format string        The format for displaying response data (default: \"auto\")\n"
      "   --raw-output, -r       Print strings without quotes.\n"
      "   --[no-]color           Color the output\n"
      "   --workspace-id string  Workspace to use. [$TEST_WORKSPACE_ID]\n");
}

TEST(HelpLayout, MultiLineUsageIsIndentedUnderTheName) {
  const kiv::cli::CommandSpec* lineage[] = {&kiv::fixture::kRoot, &kiv::fixture::kWidgets,
                                            &kiv::fixture::kRetrieve};
  std::string help = kiv::cli::CommandHelp(lineage);
  // Later paragraphs line up with the text after the dash: 3 for the margin, 20 for "kiv widgets
  // retrieve" and 3 for " - " make 26 blanks.
  EXPECT_TRUE(
      help.starts_with("NAME:\n"
                       "   kiv widgets retrieve - Get Widget\n"
                       "\n"
                       "                          Returns one widget.\n"
                       "\n"
                       "USAGE:\n"))
      << help;
}

TEST(HelpLayout, FlagsWithCategoriesAreGrouped) {
  // Static, because the constexpr kVerb refers to this array and a constant expression cannot
  // refer to an automatic variable. The entries without a kind are shown as "string".
  static constexpr kiv::cli::FlagSpec kFlags[] = {
      {.name = "zeta", .usage = "Z.", .category = "Later"},
      {.name = "alpha", .kind = kiv::cli::ValueKind::kBool, .usage = "A."},
      {.name = "beta", .usage = "B.", .category = "Later"},
  };
  static constexpr kiv::cli::CommandSpec kVerb = {
      .name = "run", .flags = kFlags, .action = nullptr};
  static constexpr kiv::cli::CommandSpec kTop = {.name = "tool"};
  const kiv::cli::CommandSpec* lineage[] = {&kTop, &kVerb};
  // Flags without a category come first, together with --help. Those of a category follow in the
  // order declared, so "zeta" precedes "beta", and each group has its own column width. kTop has
  // no flags, so no global section comes after them.
  EXPECT_TRUE(
      kiv::cli::CommandHelp(lineage).ends_with("OPTIONS:\n"
                                               "   --alpha     A.\n"
                                               "   --help, -h  show help\n"
                                               "\n"
                                               "   Later\n"
                                               "\n"
                                               "   --zeta string  Z.\n"
                                               "   --beta string  B.\n"))
      << kiv::cli::CommandHelp(lineage);
}

TEST(ColumnAlignment, RunsOfLinesAlignSeparately) {
  // A line without a tab ends a run. "long" sets the first column to 4 + 2 cells, but after
  // "break" the width is 1 + 2.
  EXPECT_EQ(kiv::cli::AlignColumns("a\tb\nlong\tc\nbreak\nx\ty\n"),
            "a     b\nlong  c\nbreak\nx  y\n");
  // Width is counted in characters, not bytes: "é" takes two bytes but gets three blanks, to match
  // "ab" and two.
  EXPECT_EQ(kiv::cli::AlignColumns("é\tb\nab\tc"), "é   b\nab  c");
  // A third column aligns only over the lines that have one; the text grows where it stands.
  EXPECT_EQ(
      kiv::cli::AlignColumns("name\tkind\tusage\nx\ty\tz\n  inner\tonly two\nlonger name\ta\tb"),
      "name         kind  usage\n"
      "x            y     z\n"
      "  inner      only two\n"
      "longer name  a  b");
}

TEST(Similarity, JaroWinkler) {
  // Seven letters match and four of them are out of step, which makes two transpositions: (7/8 +
  // 7/7 + 5/7) / 3 = 0.863095.
  EXPECT_NEAR(kiv::cli::JaroDistance("messages", "mesages"), 0.863095, 1e-6);
  // A shared prefix adds a tenth of the remaining distance per letter. For "mes" that is 0.863095
  // + 3 × 0.1 × 0.136905 = 0.904167.
  EXPECT_NEAR(kiv::cli::JaroWinkler("messages", "mesages"), 0.904167, 1e-6);
  EXPECT_NEAR(kiv::cli::JaroDistance("create", "craete"), 0.944444, 1e-6);
  EXPECT_NEAR(kiv::cli::JaroWinkler("create", "craete"), 0.955556, 1e-6);
  // All four letters match with one transposition, giving 0.916667; the shared "l" lifts it to
  // 0.925.
  EXPECT_NEAR(kiv::cli::JaroWinkler("list", "lsit"), 0.925, 1e-6);
  EXPECT_EQ(kiv::cli::JaroWinkler("same", "same"), 1);
  // The formula divides by the lengths, so empty input has fixed results: 0 when one side is
  // empty, 1 when both are.
  EXPECT_EQ(kiv::cli::JaroWinkler("name", ""), 0);
  EXPECT_EQ(kiv::cli::JaroWinkler("", ""), 1);
}

TEST(Similarity, EqualScoresKeepTheFirstCandidate) {
  static constexpr kiv::cli::CommandSpec kA = {.name = "abx"};
  static constexpr kiv::cli::CommandSpec kB = {.name = "aby"};
  static constexpr const kiv::cli::CommandSpec* kBoth[] = {&kA, &kB};
  static constexpr std::string_view kPath[] = {"kiv"};
  // Both names share "ab" with "abz" and differ in the last letter, so they score the same. A
  // later candidate must score higher to replace an earlier one.
  EXPECT_EQ(kiv::cli::SuggestCommand(kPath, kBoth, "abz"), "Did you mean 'kiv abx'?");
  static constexpr std::string_view kFlags[] = {"limit", "o", "output"};
  EXPECT_EQ(kiv::cli::SuggestFlag(kFlags, "limt"), "--limit");
  // The digit zero has no character in common with these names. The result is an empty string, so
  // callers have to test for it before they print a suggestion.
  EXPECT_EQ(kiv::cli::SuggestFlag(kFlags, "0"), "");
}

}  // namespace
