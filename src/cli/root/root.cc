/*
 * Builds the root command as constant data: the global flag table, the list of subcommands, the
 * environment section of the help and the hooks around a command, tied together in kRoot and
 * handed out by Root(). The subcommand list and the help text are computed by constexpr lambdas,
 * so they cost nothing at start-up and a write past the end of either array stops the build. In a
 * run the validators check values as the parser stores them, and a flag action follows after
 * parsing. BeforeRun settles the colours, starts the span export and records the flags the error
 * report reads; AfterRun ends the export.
 */
#include "cli/root/root.h"

#include <array>
#include <cctype>

#include <kiv/base/ascii.h>
#include <kiv/telemetry/export_setup.h>

#include "cli/apply/commands.h"
#include "cli/auth/commands.h"
#include "cli/clientopts/base_url.h"
#include "cli/clientopts/env_tables.h"
#include "cli/completion/commands.h"
#include "cli/explore/explore.h"
#include "cli/gen_commands.h"
#include "cli/manpage/manpages_command.h"
#include "cli/output/options.h"
#include "cli/output/terminal_rules.h"
#include "cli/root/report.h"
#include "cli/version.h"
#include "cli/worker/commands.h"

namespace kiv::cli::root {
namespace {

// FlagSpec keeps its variable names as a span, which points at the elements without owning them.
// Each list is therefore a named constant with static storage; a temporary list would leave the
// flag table pointing at nothing.
constexpr std::string_view kWebhookKeyEnv[] = {"QUORVELID_WEBHOOK_SIGNING_KEY"};
// A one-letter name is written with a single dash, so this gives -r for --raw-output.
constexpr std::string_view kRawOutputAliases[] = {"r"};
constexpr std::string_view kIdentityTokenEnv[] = {"QUORVELID_IDENTITY_TOKEN"};
constexpr std::string_view kIdentityTokenFileEnv[] = {"QUORVELID_IDENTITY_TOKEN_FILE"};
constexpr std::string_view kFederationRuleEnv[] = {"QUORVELID_FEDERATION_RULE_ID"};
constexpr std::string_view kOrganizationEnv[] = {"QUORVELID_ORGANIZATION_ID"};
constexpr std::string_view kServiceAccountEnv[] = {"QUORVELID_SERVICE_ACCOUNT_ID"};
// The workspace variables are kept apart by back-end: this one feeds only --workspace-id, while
// the Google Cloud and AWS names further down feed their own flags. Sharing one name between them
// would let a value meant for one back-end select another, because setting those flags is what
// chooses where requests go.
constexpr std::string_view kWorkspaceEnv[] = {"QUORVELID_WORKSPACE_ID"};
constexpr std::string_view kGoogleProjectEnv[] = {"QUORVELID_GOOGLE_CLOUD_PROJECT"};
constexpr std::string_view kGoogleLocationEnv[] = {"QUORVELID_GOOGLE_CLOUD_LOCATION"};
constexpr std::string_view kGoogleWorkspaceEnv[] = {"QUORVELID_GOOGLE_CLOUD_WORKSPACE_ID"};
constexpr std::string_view kGoogleBaseURLEnv[] = {"QUORVELID_GOOGLE_CLOUD_BASE_URL"};
constexpr std::string_view kAwsWorkspaceEnv[] = {"QUORVELID_AWS_WORKSPACE_ID"};
constexpr std::string_view kAwsBaseURLEnv[] = {"QUORVELID_AWS_BASE_URL"};
constexpr std::string_view kFoundryBaseURLEnv[] = {"QUORVELID_FOUNDRY_BASE_URL"};
// Only this name is listed because a region given here also selects the back-end. Adding the
// general AWS_REGION would redirect requests for anyone who has it set for other tools.
constexpr std::string_view kBedrockRegionEnv[] = {"QUORVELID_BEDROCK_REGION"};
constexpr std::string_view kBedrockBaseURLEnv[] = {"QUORVELID_BEDROCK_BASE_URL"};

// Either form of --color decides the colours again, after parsing.
base::Status ApplyColorFlag(CommandRun& run) {
  // The flag is declared with inverse, so --no-color stores false under the same name and one call
  // serves both forms.
  output::SetColorFlag(run.Bool("color"));
  // BeforeRun hands over the environment as well; repeating it here keeps this action correct
  // whichever of the two runs first.
  output::SetColorEnvironment(run.env());
  // This comes last because the profile follows from the flag and the environment set above.
  // Called earlier, it would be settled without the value just given.
  output::SetStyleColorProfile();
  return {};
}

// A macro rather than a constant, because only string literals can be joined to the neighbouring
// literals in the usage texts below. ValidateFormat does not read this list but
// output::kOutputFormats, so a format added there must be added here too, or help will not mention
// it.
#define KIV_FORMATS "auto, explore, json, jsonl, pretty, raw, yaml"

// The nine flags of the root, then the client flags that choose credential and back-end.
constexpr FlagSpec kGlobalFlags[] = {
    {.name = "debug", .kind = ValueKind::kBool, .usage = "Enable debug logging", .global = true},
    {.name = "base-url",
     .usage = "Override the base URL for API requests. Defaults to QUORVELID_BASE_URL (not used "
              "with --profile), then the profile's base_url.",
     .default_text = "url",
     .validator = &ValidateBaseURLFlag,
     .global = true},
    {.name = "format",
     .usage = "The format for displaying response data (one of: " KIV_FORMATS ")",
     .default_value = "auto",
     .has_default = true,
     .validator = &ValidateFormat,
     .global = true},
    {.name = "format-error",
     .usage = "The format for displaying error data (one of: " KIV_FORMATS ")",
     .default_value = "auto",
     .has_default = true,
     .validator = &ValidateFormat,
     .global = true},
    {.name = "transform",
     .usage = "The field to transform the data output with, as a JSON path",
     .global = true},
    {.name = "transform-error",
     .usage = "The field to transform the error output with, as a JSON path",
     .global = true},
    {.name = "raw-output",
     .kind = ValueKind::kBool,
     .usage = "If the result is a string, print it without JSON quotes. This can be useful for "
              "making output transforms talk to non-JSON-based systems.",
     .aliases = kRawOutputAliases,
     .global = true},
    {.name = "color",
     .kind = ValueKind::kBool,
     .usage = "Color the output, even when it is piped. --no-color turns color off",
     .hide_default = true,
     .action = &ApplyColorFlag,
     .global = true,
     .inverse = true},
    {.name = "webhook-key", .env_vars = kWebhookKeyEnv, .global = true},
    {.name = "api-key-stdin",
     .kind = ValueKind::kBool,
     .usage = "Read the API key from standard input, for example `pass show quorvelid | kiv "
              "--api-key-stdin models list`. Consumes stdin, so the request body must come from "
              "flags.",
     .global = true},
    {.name = "auth-token-stdin",
     .kind = ValueKind::kBool,
     .usage = "Read the bearer auth token from standard input. Consumes stdin, so the request "
              "body must come from flags.",
     .global = true},
    {.name = "profile",
     .usage = "Named auth profile to use, even if QUORVELID_API_KEY or QUORVELID_AUTH_TOKEN is "
              "set. Defaults to QUORVELID_PROFILE, then the active profile from active_config.",
     .global = true},
    {.name = "identity-token",
     .usage = "Signed OIDC JWT for federation (jwt-bearer grant). Mutually exclusive with "
              "--identity-token-file.",
     .env_vars = kIdentityTokenEnv,
     .global = true},
    {.name = "identity-token-file",
     .usage = "Path to a file containing a signed OIDC JWT for federation. Re-read on every "
              "request, supporting rotating tokens (K8s projected SA, GitHub Actions OIDC).",
     .env_vars = kIdentityTokenFileEnv,
     .global = true},
    {.name = "federation-rule",
     .usage = "Tagged ID of the OIDC federation rule (fdrl_...).",
     .env_vars = kFederationRuleEnv,
     .global = true},
    {.name = "organization-id",
     .usage = "Quorvelid organization UUID for federation token minting.",
     .env_vars = kOrganizationEnv,
     .global = true},
    {.name = "service-account-id",
     .usage = "Optional service-account tagged ID (svac_...) for target_type=SERVICE_ACCOUNT "
              "federation rules.",
     .env_vars = kServiceAccountEnv,
     .global = true},
    {.name = "workspace-id",
     .usage = "Workspace ID (wrkspc_...) to send as the quorvelid-workspace-id header. Only "
              "needed for API keys that aren't scoped to a single workspace. On Vorune Platform "
              "on AWS, use --aws-workspace-id.",
     .env_vars = kWorkspaceEnv,
     .global = true},
    {.name = "google-cloud-project",
     .usage = "Google Cloud project for Vorune Models on Google Cloud (Quorvelid managed). "
              "Setting it, --google-cloud-location or --google-cloud-workspace-id sends requests "
              "there, signed in with Google Application Default Credentials. Defaults to the "
              "credentials' project.",
     .env_vars = kGoogleProjectEnv,
     .global = true},
    {.name = "google-cloud-location",
     .usage = "Google Cloud location for Vorune Models on Google Cloud (Quorvelid managed). "
              "Defaults to global.",
     .env_vars = kGoogleLocationEnv,
     .global = true},
    {.name = "google-cloud-workspace-id",
     .usage = "Workspace ID (wrkspc_...) to address on Vorune Models on Google Cloud (Quorvelid "
              "managed). It is part of the gateway URL there, so --workspace-id is not needed.",
     .env_vars = kGoogleWorkspaceEnv,
     .global = true},
    {.name = "google-cloud-base-url",
     .usage = "Override the gateway URL of Vorune Models on Google Cloud, once another "
              "--google-cloud-* flag has selected it. Google credentials are sent only there or "
              "to the gateway, never to --base-url.",
     .env_vars = kGoogleBaseURLEnv,
     .global = true},
    {.name = "aws-region",
     .usage = "AWS region for Vorune Platform on AWS. Setting it, --aws-workspace-id or an AWS "
              "API key sends requests there; without an API key they are signed with AWS "
              "credentials from the default credential chain. Defaults to AWS_REGION, then "
              "AWS_DEFAULT_REGION.",
     .global = true},
    {.name = "aws-workspace-id",
     .usage = "Workspace ID (wrkspc_...) to address on Vorune Platform on AWS. It is sent as the "
              "quorvelid-workspace-id header there, so --workspace-id is not needed.",
     .env_vars = kAwsWorkspaceEnv,
     .global = true},
    {.name = "aws-api-key-stdin",
     .kind = ValueKind::kBool,
     .usage = "Read an API key for Vorune Platform on AWS from standard input, instead of "
              "signing with AWS credentials (or set QUORVELID_AWS_API_KEY). Consumes stdin, so "
              "the request body must come from flags.",
     .global = true},
    {.name = "aws-base-url",
     .usage = "Override the gateway URL for Vorune Platform on AWS, once --aws-region, "
              "--aws-workspace-id or an AWS API key has selected it. AWS credentials are sent "
              "only here or to the gateway, never to --base-url.",
     .env_vars = kAwsBaseURLEnv,
     .global = true},
    {.name = "foundry-resource",
     .usage = "Microsoft Foundry resource name, the first label of the resource's host name. "
              "Setting it, a Foundry API key or a Microsoft Entra ID token sends requests to "
              "Vorune in Microsoft Foundry. Defaults to QUORVELID_FOUNDRY_RESOURCE, which on its "
              "own does not select Foundry.",
     .global = true},
    {.name = "foundry-api-key-stdin",
     .kind = ValueKind::kBool,
     .usage = "Read an API key for Vorune in Microsoft Foundry from standard input (or set "
              "QUORVELID_FOUNDRY_API_KEY). Consumes stdin, so the request body must come from "
              "flags.",
     .global = true},
    {.name = "foundry-auth-token-stdin",
     .kind = ValueKind::kBool,
     .usage = "Read a Microsoft Entra ID access token for Vorune in Microsoft Foundry from "
              "standard input instead of an API key (or set QUORVELID_FOUNDRY_AUTH_TOKEN). "
              "Consumes stdin, so the request body must come from flags.",
     .global = true},
    {.name = "foundry-base-url",
     .usage = "Full base URL for Vorune in Microsoft Foundry, including the /quorvelid path, "
              "instead of --foundry-resource. Foundry credentials are sent only here or to the "
              "resource, never to --base-url.",
     .env_vars = kFoundryBaseURLEnv,
     .global = true},
    {.name = "bedrock-region",
     .usage = "AWS region for Amazon Bedrock. Setting it sends requests to Amazon Bedrock, "
              "signed with AWS credentials from the default credential chain; if "
              "AWS_BEARER_TOKEN_BEDROCK is set its value is sent as a bearer token instead. The "
              "beta:bedrock:* commands need it. AWS_REGION does not set it.",
     .env_vars = kBedrockRegionEnv,
     .global = true},
    {.name = "bedrock-base-url",
     .usage = "Full base URL for Amazon Bedrock, once --bedrock-region has selected it. It "
              "replaces the regional endpoints for every request and is used exactly as given, "
              "so add the /quorvelid path if the beta:bedrock:* commands need it there. AWS "
              "credentials are sent only there or to the regional endpoints, never to "
              "--base-url.",
     .env_vars = kBedrockBaseURLEnv,
     .global = true},
};

#undef KIV_FORMATS

// The resource groups in tree order, then the hidden commands (man pages, completion), then the
// commands of the features (auth, profile, apply) as they are built.
constexpr const CommandSpec* kExtraCommands[] = {
    &manpage::kManpagesCommand,
    &completion::kCompleteCommand,
    &completion::kCompletionCommand,
    &kAuthCommand,
    &kProfileCommand,
    &kApplyCommand,
};
// The order of this array is the order of the command tree. Building it in a constexpr lambda
// means that the names of the resource groups are read by the compiler, so those groups must be
// constexpr objects. For the worker's command only the address is taken, which is why a plain
// const defined in another source file will do.
constexpr auto kRootCommands = [] {
  // The extra 1 is the slot for the worker's group, and it relies on exactly one resource group
  // being named "beta:user-profiles". Without a match the last element would stay null; a second
  // match would write past the end and fail to compile. Renaming that group therefore means
  // changing the comparison below as well.
  std::array<const CommandSpec*,
             std::size(commands::kResourceGroups) + 1 + std::size(kExtraCommands)>
      all{};
  // The next free slot, shared by both loops, so the extra commands continue where the resource
  // groups end.
  size_t i = 0;
  // The worker's group stands among the resource groups, right after beta:user-profiles.
  for (const CommandSpec* group : commands::kResourceGroups) {
    // With the groups A, beta:user-profiles and B, the array has 3 + 1 + 6 = 10 slots: A goes to
    // 0, beta:user-profiles to 1, the worker to 2, B to 3, and the six extra commands fill 4 to 9.
    all[i++] = group;
    if (group->name == "beta:user-profiles") all[i++] = &kWorkerCommand;
  }
  for (const CommandSpec* command : kExtraCommands) all[i++] = command;
  return all;
}();

// The environment section, built at compile time from the help table: the variables in name
// order, then the note on flag variables.
constexpr std::string_view kEnvironmentHead = "\nENVIRONMENT VARIABLES:\n";
// The variables named in env_vars are left to the flag's own help line, so the table above this
// note need not repeat them.
constexpr std::string_view kEnvironmentTail =
    "\n   A variable that sets a flag is shown beside that flag.\n";

// Compares each row with the one before it, hence the start at 1; a table of one row passes
// without a comparison. The test is a strict "less than", so a repeated name fails too: for the
// names A, B, B the step i = 2 asks whether B < B and returns false.
constexpr bool InNameOrder() {
  for (size_t i = 1; i < std::size(clientopts::kEnvironmentVariableHelp); ++i) {
    if (!(clientopts::kEnvironmentVariableHelp[i - 1].name <
          clientopts::kEnvironmentVariableHelp[i].name))
      return false;
  }
  return true;
}
// Help prints the rows in table order and nothing sorts them at run time, so a row put in the
// wrong place has to stop the build here.
static_assert(InNameOrder(), "clientopts::kEnvironmentVariableHelp must be sorted by name");

// Counts the characters that kEnvironmentHelpChars writes, since the size of an array must be
// known before it is filled. The two must change together: a count that is too small fails to
// compile, and one that is too large leaves zero characters at the end of the help text.
constexpr size_t EnvironmentHelpSize() {
  size_t n = kEnvironmentHead.size() + kEnvironmentTail.size();
  for (const clientopts::EnvironmentVariableHelp& row : clientopts::kEnvironmentVariableHelp) {
    // Three spaces, the name, a tab, the help and a line break. A name of 4 characters with a help
    // of 10 takes 3 + 4 + 1 + 10 + 1 = 19.
    n += 3 + row.name.size() + 1 + row.help.size() + 1;
  }
  return n;
}

// The text is kept in a character array because a std::string that allocates cannot outlive
// constant evaluation, while an array can become static data.
constexpr auto kEnvironmentHelpChars = [] {
  std::array<char, EnvironmentHelpSize()> out{};
  size_t i = 0;
  // Appends at i and moves it on, so the order of the calls is the order of the text. There is no
  // bounds check of its own; constant evaluation rejects a write past the end.
  auto put = [&](std::string_view text) {
    for (char c : text) out[i++] = c;
  };
  put(kEnvironmentHead);
  for (const clientopts::EnvironmentVariableHelp& row : clientopts::kEnvironmentVariableHelp) {
    put("   ");
    put(row.name);
    // The tab marks the edge of a cell: the help layout aligns the columns by it, so names need no
    // padding here.
    put("\t");
    put(row.help);
    put("\n");
  }
  put(kEnvironmentTail);
  return out;
}();
// The length is passed explicitly because the array has no terminating zero. The view stays valid
// for the whole run, as the array it points at is static.
constexpr std::string_view kEnvironmentHelp(kEnvironmentHelpChars.data(),
                                            kEnvironmentHelpChars.size());

// Before every command: the output colours are decided from the environment and the colour
// flag, and the error report's flags are recorded.
base::Status BeforeRun(CommandRun& run) {
  // No colour flag is set here. ApplyColorFlag does that, and only when the flag was given;
  // otherwise the environment is all this hook supplies.
  output::SetColorEnvironment(run.env());
  output::SetStyleColorProfile();
  // Spans leave the process only when the OTLP variables name a collector; every problem is one
  // warning line and the command runs on.
  telemetry::StartExport("com.quorvelid.sdk.cli", kVersion, run.env(),
                         [&run](const std::string& line) { run.io().err(line); });
  // Only this step can make the hook fail. Trouble with the export goes to the error stream
  // through the callback and does not reach the returned status.
  return RecordErrorOutputFlags(run);
}

// After every command, whatever its outcome: the spans still queued are exported, within a
// bound so a dead collector cannot hold the exit.
base::Status AfterRun(CommandRun& run) {
  // Five seconds is the longest wait for the queue.
  telemetry::FinishExport(std::chrono::seconds(5),
                          [&run](const std::string& line) { run.io().err(line); });
  // Success even when spans could not be delivered, so the export does not add a failure to a
  // command that worked.
  return {};
}

// Designated initialisers must follow the order in which CommandSpec declares its fields, so a new
// entry goes at its matching place. The explorer is handed over here as a pointer because the
// printers sit below it and read it from the run instead of depending on it.
constexpr CommandSpec kRoot{
    .name = kProgramName,
    .usage = "CLI for the Vorune Developer Platform",
    .version = kVersion,
    .hide_help_command = true,
    .suggest = true,
    .flags = kGlobalFlags,
    .commands = kRootCommands,
    .before = &BeforeRun,
    .after = &AfterRun,
    .explorer = &explore::ExploreJSON,
    .help_footer = kEnvironmentHelp,
};

}  // namespace

// The reference is to static constant data, so callers may keep it and the addresses of its flags
// and commands for the whole run.
const CommandSpec& Root() { return kRoot; }

// Serves both --format and --format-error. It also runs on their default before parsing, so "auto"
// has to stay in output::kOutputFormats.
base::Status ValidateFormat(const json::Value& value) {
  // A value that is not text, such as the null of an absent one, has nothing to compare and
  // passes.
  if (!value.IsString()) return {};
  // Case is ignored for the comparison only: "JSON" matches "json" and is accepted, but the stored
  // value keeps its spelling, so code that reads the flag must ignore case as well.
  std::string lower = base::AsciiLower(value.AsString());
  for (std::string_view name : output::kOutputFormats) {
    if (lower == name) return {};
  }
  return base::Fail("format must be one of: " + output::JoinedOutputFormats());
}

// Adapts the shared URL check to the signature of a flag validator. The flag's name is passed
// along because that check is not tied to one flag.
base::Status ValidateBaseURLFlag(const json::Value& value) {
  if (!value.IsString()) return {};
  return clientopts::ValidateBaseURL(value.AsString(), "--base-url");
}

}  // namespace kiv::cli::root
