// Parsing a command line against the fixture tree: syntax, errors, exit statuses and help.
#include <gtest/gtest.h>

#include <map>

#include "cli/parser/parser.h"
#include "cli/requestflag/request_contents.h"
#include "parser_fixture.h"

namespace {

struct Outcome {
  kiv::base::Status status;
  std::string out, err, usage;
};

using Inspect = std::function<void(kiv::cli::CommandRun&)>;

Outcome RunArgs(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                Inspect inspect = nullptr, kiv::cli::RunOptions options = {}) {
  Outcome o;
  kiv::fixture::g_inspect = std::move(inspect);
  kiv::fixture::g_ran.clear();
  kiv::fixture::g_args.clear();
  args.insert(args.begin(), "kiv");
  kiv::cli::RunIo io;
  io.out = [&o](std::string_view s) { o.out += s; };
  io.err = [&o](std::string_view s) { o.err += s; };
  io.usage = [&o](std::string_view s) { o.usage += s; };
  io.env = kiv::base::Environment(kiv::base::Environment::Variables(env.begin(), env.end()));
  o.status =
      kiv::cli::Execute(kiv::fixture::kRoot, args, kiv::base::Context::Background(), io, options);
  return o;
}

std::string Body(kiv::cli::CommandRun& run) {
  auto contents = kiv::requestflag::ExtractRequestContents(run.flags());
  return kiv::json::ToJson(contents.body).value();
}

TEST(ParserSyntax, ValueForms) {
  struct Case {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{"widgets", "create", "--name", "a"}, R"({"name":"a"})"},
      {{"widgets", "create", "--name=a"}, R"({"name":"a"})"},
      {{"widgets", "create", "-name", "a"}, R"({"name":"a"})"},
      // A value-taking flag takes the next word even when it looks like a flag.
      {{"widgets", "create", "--name", "--count"}, R"({"name":"--count"})"},
      {{"widgets", "create", "--name", "-"}, R"({"name":"-"})"},
      {{"widgets", "create", "--name=", "--count", "0x10"}, R"({"count":16,"name":""})"},
      {{"widgets", "create", "--name", "a", "--name", "b"}, R"({"name":"b"})"},
      {{"widgets", "create", "--name", "a", "--tag", "x", "--tag", "y,z"},
       R"({"name":"a","tags":["x","y,z"]})"},
      {{"widgets", "create", "--name", "a", "--note", "null"}, R"({"name":"a","note":null})"},
  };
  for (const Case& c : cases) {
    std::string body;
    Outcome o = RunArgs(c.args, {}, [&body](kiv::cli::CommandRun& run) { body = Body(run); });
    ASSERT_TRUE(o.status) << o.status.error().message();
    EXPECT_EQ(body, c.body) << c.args.back();
  }
}

TEST(ParserSyntax, BooleansPositionalsAndTerminator) {
  bool value = false, set = false;
  Inspect dry_run = [&](kiv::cli::CommandRun& run) {
    value = run.Bool("dry-run");
    set = run.IsSet("dry-run");
  };
  Outcome o = RunArgs({"widgets", "create", "--dry-run", "pos", "--name", "n"}, {}, dry_run);
  ASSERT_TRUE(o.status);
  EXPECT_TRUE(value);
  EXPECT_EQ(kiv::fixture::g_args, std::vector<std::string>{"pos"});

  o = RunArgs({"widgets", "create", "--dry-run=false", "--name", "n"}, {}, dry_run);
  ASSERT_TRUE(o.status);
  EXPECT_FALSE(value);
  EXPECT_TRUE(set);

  o = RunArgs({"widgets", "create", "--name", "n", "--", "--count", "x"});
  ASSERT_TRUE(o.status);
  EXPECT_EQ(kiv::fixture::g_args, (std::vector<std::string>{"--count", "x"}));
}

TEST(ParserSyntax, AncestorFlagsAfterGroupAndVerb) {
  bool debug = false, raw = false;
  std::string format, root_format;
  Outcome o = RunArgs({"--debug", "widgets", "-r", "create", "--name", "n", "--format", "json"}, {},
                      [&](kiv::cli::CommandRun& run) {
                        debug = run.Bool("debug");
                        raw = run.Bool("raw-output");
                        format = run.String("format");
                        root_format = run.RootFlag("format")->Get().AsString();
                      });
  ASSERT_TRUE(o.status) << o.status.error().message();
  EXPECT_EQ(kiv::fixture::g_ran, "kiv widgets create");
  EXPECT_TRUE(debug);
  EXPECT_TRUE(raw);
  EXPECT_EQ(format, "json");
  EXPECT_EQ(root_format, "json");
}

TEST(ParserSyntax, PositionalIdentifierFillsLastPathParameter) {
  std::string id, error;
  Inspect take = [&](kiv::cli::CommandRun& run) {
    auto s = run.TakePositionalIdentifier();
    error = s ? "" : s.error().message();
    id = run.String("widget-id");
  };
  ASSERT_TRUE(RunArgs({"widgets", "retrieve", "w_1", "--expand", "a"}, {}, take).status);
  EXPECT_EQ(error, "");
  EXPECT_EQ(id, "w_1");

  ASSERT_TRUE(
      RunArgs({"widgets", "retrieve", "--widget-id", "w_1", "extra", "more"}, {}, take).status);
  EXPECT_EQ(error, "Unexpected extra arguments: [extra more]");

  // No path parameter: every positional word is extra.
  ASSERT_TRUE(RunArgs({"widgets", "create", "--name", "n", "x"}, {}, take).status);
  EXPECT_EQ(error, "Unexpected extra arguments: [x]");
}

TEST(ParserSyntax, SkippedFlagParsingPassesEveryWord) {
  bool set = true;
  Outcome o = RunArgs({"widgets", "create", "--nmae", "--dry-run", "x"}, {},
                      [&](kiv::cli::CommandRun& run) { set = run.IsSet("dry-run"); },
                      {.skip_flag_parsing = true});
  ASSERT_TRUE(o.status);
  EXPECT_EQ(kiv::fixture::g_args, (std::vector<std::string>{"--nmae", "--dry-run", "x"}));
  EXPECT_FALSE(set);
}

TEST(ParserSyntax, EnvironmentSources) {
  std::string value;
  bool set = false;
  Inspect workspace = [&](kiv::cli::CommandRun& run) {
    value = run.String("workspace-id");
    set = run.IsSet("workspace-id");
  };
  ASSERT_TRUE(RunArgs({"widgets", "create"}, {{"TEST_WORKSPACE_ID", "ws_env"}}, workspace).status);
  EXPECT_EQ(value, "ws_env");

  // Set but empty still counts as given.
  ASSERT_TRUE(RunArgs({"widgets", "create"}, {{"TEST_WORKSPACE_ID", ""}}, workspace).status);
  EXPECT_TRUE(set);
  ASSERT_TRUE(RunArgs({"widgets", "create"}, {}, workspace).status);
  EXPECT_FALSE(set);

  // The command line wins over the environment.
  ASSERT_TRUE(RunArgs({"--workspace-id", "ws_flag", "widgets", "create"},
                      {{"TEST_WORKSPACE_ID", "ws_env"}}, workspace)
                  .status);
  EXPECT_EQ(value, "ws_flag");
}

TEST(ParserErrors, UsageErrorsBufferTextAndShowHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  } cases[] = {
      {{"widgets", "create", "--nmae", "x"},
       "Incorrect Usage: flag provided but not defined: -nmae\n\nDid you mean \"--name\"?\n\n"},
      {{"widgets", "create", "--name"}, "Incorrect Usage: flag needs an argument: -name\n\n"},
      {{"widgets", "create", "--count", "09"},
       "Incorrect Usage: invalid value \"09\" for flag -count: expected a whole number\n\n"},
      {{"widgets", "create", "--config", "abc"},
       "Incorrect Usage: invalid value \"abc\" for flag -config: Couldn't convert \"abc\" (abc) "
       "to expected type object\n\n"},
      {{"--format", "xml", "widgets", "list"},
       "Incorrect Usage: invalid value \"xml\" for flag -format: format must be one of: auto, "
       "json\n\n"},
      {{"widgets", "create", "--dry-run=maybe"},
       "Incorrect Usage: invalid value \"maybe\" for flag -dry-run: expected true or false\n\n"},
  };
  for (const Case& c : cases) {
    Outcome o = RunArgs(c.args);
    ASSERT_FALSE(o.status);
    EXPECT_EQ(o.usage, c.usage);
    EXPECT_TRUE(o.out.starts_with("NAME:\n")) << o.out;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(kiv::fixture::g_ran.empty());
  }
}

TEST(ParserErrors, MissingRequiredOptionOfTheParser) {
  Outcome o = RunArgs({"widgets", "list"});
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().message(), "Required flag \"token\" not set");
  EXPECT_TRUE(kiv::fixture::g_ran.empty());
  // Request flags with a destination are not the parser's to enforce.
  o = RunArgs({"widgets", "create"});
  EXPECT_TRUE(o.status);
}

TEST(ParserErrors, BothFormsOfAnInverseFlag) {
  Outcome o = RunArgs({"--color", "--no-color", "login"});
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().message(), "cannot set both flags `--color` and `--no-color`");
  bool color = true, set = false;
  o = RunArgs({"--no-color", "login"}, {}, [&](kiv::cli::CommandRun& run) {
    color = run.Bool("color");
    set = run.IsSet("color");
  });
  ASSERT_TRUE(o.status);
  EXPECT_FALSE(color);
  EXPECT_TRUE(set);
}

TEST(ParserErrors, UnknownCommandWordsExitWithStatus3) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"widgtes"}, "No help topic for 'widgtes'. Did you mean 'kiv widgets'?\n"},
      {{"widgets", "craete"}, "No help topic for 'craete'. Did you mean 'kiv widgets create'?\n"},
      // A verb that exactly one group has suggests its full path.
      {{"polish"}, "No help topic for 'polish'. Did you mean 'kiv gadgets polish'?\n"},
      {{"q"}, "No help topic for 'q'\n"},
      // The root has no help command.
      {{"help"}, "No help topic for 'help'. Did you mean 'kiv @secret'?\n"},
  };
  for (const Case& c : cases) {
    Outcome o = RunArgs(c.args);
    ASSERT_FALSE(o.status);
    const auto* exit = o.status.error().As<kiv::cli::ExitStatusError>();
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, 3);
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(ParserErrors, ActionExitStatusIsPrinted) {
  Outcome o = RunArgs({"widgets", "stop"});
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().As<kiv::cli::ExitStatusError>()->status, 130);
  EXPECT_EQ(o.err, "interrupted\n");
}

TEST(ParserHelp, VersionAndHelpRoutes) {
  Outcome o = RunArgs({"--version"});
  ASSERT_TRUE(o.status);
  EXPECT_EQ(o.out, "kiv version 2.17.0\n");

  std::string root_help = RunArgs({}).out;
  EXPECT_EQ(RunArgs({"--help"}).out, root_help);
  EXPECT_TRUE(root_help.ends_with("\nFOOTER:\n   text\n"));

  std::string group_help = RunArgs({"widgets"}).out;
  EXPECT_EQ(RunArgs({"widgets", "help"}).out, group_help);
  EXPECT_EQ(RunArgs({"widgets", "-h"}).out, group_help);
  EXPECT_EQ(RunArgs({"widgets", "help", "create"}).out,
            RunArgs({"widgets", "create", "--help"}).out);
  EXPECT_TRUE(kiv::fixture::g_ran.empty());
}

}  // namespace
