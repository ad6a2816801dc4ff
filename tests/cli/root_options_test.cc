#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <kiv/sdk/api_error.h>

#include "cli/clientopts/base_url.h"
#include "cli/clientopts/client_options.h"
#include "cli/output/writer.h"
#include "cli/parser/parser.h"
#include "cli/root/report.h"
#include "cli/root/root.h"

namespace kiv::cli::root {
namespace {

using clientopts::CustomHeaders;
using clientopts::MultipleSourcesNote;
using clientopts::ValidateBaseURL;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(RootValidateTest, BaseURLNeedsAnExactLowerCaseScheme) {
  for (std::string_view ok : {"", "http://a", "https://a:8/x"}) {
    EXPECT_TRUE(ValidateBaseURL(ok, "--base-url")) << ok;
  }
  for (std::string_view bad : {"localhost:8080", "HTTPS://a", "ftp://a"}) {
    base::Status s = ValidateBaseURL(bad, "QUORVELID_BASE_URL");
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().message(), "QUORVELID_BASE_URL \"" + std::string(bad) +
                                       "\" is missing a scheme (expected http:// or https://)");
  }
}

TEST(RootValidateTest, FormatIsCheckedInAnyCase) {
  EXPECT_TRUE(ValidateFormat(json::Value("Yaml")));
  base::Status s = ValidateFormat(json::Value("xml"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "format must be one of: auto, explore, json, jsonl, pretty, raw, yaml");
}

TEST(RootClientOptionsTest, CustomHeaderLines) {
  EXPECT_EQ(CustomHeaders(" A : b:c \r\nno colon\nAuthorization: k\nA: later", false),
            (Pairs{{"A", "b:c"}, {"Authorization", "k"}, {"A", "later"}}));
  EXPECT_EQ(CustomHeaders("authorization: k\nx-api-key: k\nx-team: t", true),
            (Pairs{{"X-Team", "t"}}));
  EXPECT_TRUE(CustomHeaders("", false).empty());
}

TEST(RootClientOptionsTest, SeveralSourcesNote) {
  EXPECT_EQ(MultipleSourcesNote({"QUORVELID_API_KEY"}, "QUORVELID_API_KEY", false, false, ""), "");
  EXPECT_EQ(MultipleSourcesNote({"QUORVELID_API_KEY", "active profile (active_config)"},
                                "QUORVELID_API_KEY", true, true, "work"),
            "Note: QUORVELID_API_KEY is set but empty in your environment and overrides profile "
            "\"work\". Unset it to use the profile.\n");
  EXPECT_EQ(MultipleSourcesNote({"a", "b", "c"}, "", false, true, "p"),
            "Note: multiple auth sources configured (a, b, c); using a per precedence. Run `kiv "
            "auth status` for details.\n");
}

TEST(RootReportTest, PasswordOfAURLIsHidden) {
  EXPECT_EQ(RedactURL("https://u:secret@h/v1/x"), "https://u:xxxxx@h/v1/x");
  EXPECT_EQ(RedactURL("https://u@h/v1"), "https://u@h/v1");
  EXPECT_EQ(RedactURL("http://h/v1"), "http://h/v1");
}

// A command that fails with an API error, under a root that records the error flags as the real
// root does. Each run's report follows that run's own command line, never an earlier run's.
base::Status FailWithApiError(CommandRun&) {
  auto api = std::make_shared<sdk::ApiError>();
  api->status_code = 404;
  api->request = http::Request();
  api->request->method = "GET";
  api->request->url = "https://u:pw@api.test/v1/x";
  (void)api->UnmarshalJSON(R"({"error":{"type":"not_found_error","message":"gone"}})");
  return base::Fail(sdk::MakeApiError(api));
}
constexpr FlagSpec kErrorFlags[] = {
    {.name = "format-error", .default_value = "auto", .has_default = true, .global = true},
    {.name = "transform-error", .global = true},
    {.name = "raw-output", .kind = ValueKind::kBool, .global = true},
};
constexpr CommandSpec kFail = {.name = "fail", .action = &FailWithApiError};
constexpr const CommandSpec* kFailCommands[] = {&kFail};
constexpr CommandSpec kFailRoot = {.name = "kiv",
                                   .flags = kErrorFlags,
                                   .commands = kFailCommands,
                                   .before = &RecordErrorOutputFlags};

TEST(RootReportTest, EachRunReportsWithItsOwnErrorFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string report;
  };
  const std::string summary = "GET \"https://u:xxxxx@api.test/v1/x\": 404 Not Found\n";
  const Case cases[] = {
      {{"kiv", "--format-error", "yaml", "--transform-error", "error", "fail"},
       summary + "type: not_found_error\nmessage: gone\n"},
      {{"kiv", "fail"},
       summary + "{\n  \"error\": {\n    \"type\": \"not_found_error\",\n    \"message\": "
                 "\"gone\"\n  }\n}\n"},
      {{"kiv", "--transform-error", "error.message", "--raw-output", "fail"}, summary + "gone\n"},
  };
  for (const Case& c : cases) {
    ErrorOutputFlags flags;
    RunIo io;
    io.out = io.err = io.usage = [](std::string_view) {};
    io.error_flags = &flags;
    base::Status status = Execute(kFailRoot, c.args, base::Context::Background(), io);
    ASSERT_FALSE(status) << c.args.size();
    output::StringWriter err;
    EXPECT_EQ(ReportError(status.error(), "", flags, err), 1);
    EXPECT_EQ(err.text(), c.report) << c.args.size();
  }
}

// A command whose action asks for the client options, under a root with the --base-url flag.
std::optional<base::Result<sdk::RequestOptions>> g_client_options;
base::Status AskClientOptions(CommandRun& run) {
  g_client_options = clientopts::ClientOptions(run);
  if (!*g_client_options) return std::unexpected(g_client_options->error());
  return {};
}
constexpr FlagSpec kBaseURLFlag[] = {{.name = "base-url", .global = true}};
constexpr CommandSpec kAsk = {.name = "ask", .action = &AskClientOptions};
constexpr const CommandSpec* kAskCommands[] = {&kAsk};
constexpr CommandSpec kAskRoot = {.name = "kiv", .flags = kBaseURLFlag, .commands = kAskCommands};

// A configuration problem comes back from the run as an error of its message alone, which the
// report prints as one line with status 1; nothing else was written on the way.
TEST(RootClientOptionsTest, ConfigurationProblemEndsTheRunThroughItsError) {
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {{{"kiv", "ask"}}, {{"kiv", "ask", "--base-url", "api.example.com"}}};
  for (const Case& c : cases) {
    g_client_options.reset();
    std::string written;
    RunIo io;
    io.out = [&](std::string_view s) { written += s; };
    io.err = [&](std::string_view s) { written += s; };
    io.usage = [&](std::string_view s) { written += s; };
    io.env = base::Environment({{"QUORVELID_BASE_URL", "api.example.com"}});
    base::Status status = Execute(kAskRoot, c.args, base::Context::Background(), io);
    ASSERT_TRUE(g_client_options.has_value()) << c.args.size();
    ASSERT_FALSE(status) << c.args.size();
    const std::string message =
        "QUORVELID_BASE_URL \"api.example.com\" is missing a scheme (expected http:// or https://)";
    EXPECT_EQ(status.error().message(), message);
    EXPECT_EQ(status.error().cause(), nullptr);
    EXPECT_EQ(written, "");
    output::StringWriter err;
    EXPECT_EQ(ReportError(status.error(), "", ErrorOutputFlags(), err), 1);
    EXPECT_EQ(err.text(), message + "\n");
  }
}

}  // namespace
}  // namespace kiv::cli::root
