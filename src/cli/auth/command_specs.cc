#include "cli/auth/commands.h"
#include "cli/clientopts/profiles.h"

namespace kiv::cli {
namespace {

constexpr std::string_view kConsoleURLEnv[] = {"QUORVELID_CONSOLE_URL"};
constexpr std::string_view kClientIDEnv[] = {"QUORVELID_OAUTH_CLIENT_ID"};

constexpr FlagSpec kLoginFlags[] = {
    {.name = "console-url",
     .usage = "Base URL of the OAuth authorize page",
     .default_text = clientopts::kBuiltInConsoleURL,
     .env_vars = kConsoleURLEnv},
    {.name = "base-url", .usage = "API base URL for the token exchange", .hidden = true},
    {.name = "no-browser",
     .kind = ValueKind::kBool,
     .usage = "Print the authorize URL instead of opening a browser"},
    {.name = "callback-port",
     .kind = ValueKind::kInt,
     .usage = "Local port for the OAuth callback (0 = ephemeral). Use a fixed port when "
              "port-forwarding from a remote host.",
     .default_value = "0",
     .has_default = true},
    {.name = "timeout",
     .usage = "How long to wait for the browser callback",
     .default_value = "5m0s",
     .has_default = true,
     .default_text = "5m0s"},
    {.name = "client-id",
     .usage = "OAuth client identifier; overrides the profile's stored client_id",
     .default_text = clientopts::kBuiltInClientID,
     .env_vars = kClientIDEnv},
    {.name = "scope",
     .usage = "OAuth scope to request (space-separated; overrides the profile's stored scope or "
              "the default)"},
    {.name = "admin",
     .kind = ValueKind::kBool,
     .usage = "Also request the org:admin scope, which the organization commands require of a "
              "login. Adds to --scope, the profile's stored scope or the default, so other "
              "commands keep working."},
    {.name = "workspace-id",
     .usage = "Workspace to bind the access token to (optional). When omitted, the console may "
              "offer a workspace choice after the organization choice, and the login also "
              "succeeds with no workspace bound. Workspace IDs are listed in the console's "
              "workspace settings."},
    {.name = "debug",
     .kind = ValueKind::kBool,
     .usage = "Print the token exchange status and Request-Id to stderr"},
};

constexpr FlagSpec kLogoutFlags[] = {
    {.name = "all", .kind = ValueKind::kBool, .usage = "Remove all profiles and credentials"},
};

constexpr FlagSpec kPrintCredentialsFlags[] = {
    {.name = "access-token",
     .kind = ValueKind::kBool,
     .usage = "Print only the bare access token instead of the full JSON object"},
    {.name = "env",
     .kind = ValueKind::kBool,
     .usage = "Print credentials as KEY=value lines (.env file format)"},
};

constexpr CommandSpec kLogin{.name = "login",
                             .usage = "Log in via browser (OAuth)",
                             .flags = kLoginFlags,
                             .action = &auth::AuthLogin};
constexpr CommandSpec kLogout{.name = "logout",
                              .usage = "Revoke and remove stored credentials",
                              .flags = kLogoutFlags,
                              .action = &auth::AuthLogout};
constexpr CommandSpec kStatus{
    .name = "status", .usage = "Show current authentication status", .action = &auth::AuthStatus};
constexpr CommandSpec kPrintCredentials{
    .name = "print-credentials",
    .usage =
        "Print credentials for the active profile, refreshing the access token if it is "
        "expired or near expiry",
    .description =
        "Prints the stored credentials of the active profile. By default the full credentials "
        "record is printed as JSON; with --access-token only the bare access token, for use as a "
        "bearer token; with --env KEY=value lines (QUORVELID_AUTH_TOKEN, and QUORVELID_BASE_URL "
        "when the profile sets one) for a .env file.",
    .flags = kPrintCredentialsFlags,
    .action = &auth::AuthPrintCredentials};
constexpr const CommandSpec* kAuthChildren[] = {&kLogin, &kLogout, &kStatus, &kPrintCredentials};

constexpr CommandSpec kActivate{.name = "activate",
                                .usage = "Set the active profile",
                                .args_usage = "<name>",
                                .action = &auth::ProfileActivate};
constexpr CommandSpec kList{
    .name = "list", .usage = "List configured profiles", .action = &auth::ProfileList};
constexpr CommandSpec kGet{.name = "get",
                           .usage = "Print the profile config (or one field)",
                           .args_usage = "[<key>]",
                           .action = &auth::ProfileGet};
constexpr CommandSpec kSet{.name = "set",
                           .usage = "Set a field in the profile config",
                           .args_usage = "<key> <value>",
                           .action = &auth::ProfileSet};
constexpr const CommandSpec* kProfileChildren[] = {&kActivate, &kList, &kGet, &kSet};

}  // namespace

const CommandSpec kAuthCommand{
    .name = "auth", .usage = "Manage authentication", .suggest = true, .commands = kAuthChildren};
const CommandSpec kProfileCommand{.name = "profile",
                                  .usage = "Manage configuration profiles",
                                  .suggest = true,
                                  .commands = kProfileChildren};

}  // namespace kiv::cli
