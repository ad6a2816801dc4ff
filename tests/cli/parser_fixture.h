// A small command tree with flags of every kind, shared by the parser and request-flag tests.
#ifndef KIV_TESTS_CLI_PARSER_FIXTURE_H_
#define KIV_TESTS_CLI_PARSER_FIXTURE_H_

#include <functional>
#include <string>
#include <vector>

#include <kiv/json/value.h>

#include "cli/parser/parser.h"
#include "cli/table/command_table.h"

namespace kiv::fixture {

using cli::CommandSpec;
using cli::FlagSpec;
using cli::InnerFlagSpec;
using cli::ValueKind;

// What the last action saw.
inline std::string g_ran;
// Both g_ran and g_args keep their values until Record runs again. A test that expects no action
// to run has to clear them first, or it sees what an earlier test left.
inline std::vector<std::string> g_args;
// Called by the action with the live run, which ends when Execute returns.
inline std::function<void(cli::CommandRun&)> g_inspect;

// Copies the name and arguments into globals, so they can be checked after the run has ended. The
// hook is called last and may be empty, as calling an empty std::function throws.
inline base::Status Record(cli::CommandRun& run) {
  g_ran = run.FullName();
  g_args = run.args();
  if (g_inspect) g_inspect(run);
  return {};
}

// Ends with an exit status other than success: 130 is what shells report for a process stopped by
// an interrupt, 128 + 2. It leaves g_ran and g_args untouched.
inline base::Status FailWithStatus(cli::CommandRun&) {
  return base::Fail(cli::ExitError("interrupted", 130));
}

// Tests the type before reading the string, so a number or null gets the same message as an
// unknown word. The comparison is exact: "JSON" is refused.
inline base::Status ValidateFormat(const json::Value& v) {
  if (v.IsString() && (v.AsString() == "auto" || v.AsString() == "json")) return {};
  return base::Fail("format must be one of: auto, json");
}

// These arrays have static storage, as the constexpr specs below refer to them.
inline constexpr std::string_view kRawAlias[] = {"r"};
inline constexpr std::string_view kWorkspaceEnv[] = {"TEST_WORKSPACE_ID"};
inline constexpr std::string_view kIdAlias[] = {"id"};
inline constexpr std::string_view kOutputAlias[] = {"o"};

// The help tests spell these flags out byte for byte, in this order, so an edit here needs one
// there. `inverse` gives the form --[no-]color, `env_vars` adds [$TEST_WORKSPACE_ID] after the
// usage text, and the default of `format` is shown as (default: "auto"). All five are global, so
// the help of a verb lists them too.
inline constexpr FlagSpec kRootFlags[] = {
    {.name = "debug", .kind = ValueKind::kBool, .usage = "Enable debug logging", .global = true},
    {.name = "format",
     .kind = ValueKind::kText,
     .usage = "The format for displaying response data",
     .default_value = "auto",
     .has_default = true,
     .validator = &ValidateFormat,
     .global = true},
    {.name = "raw-output",
     .kind = ValueKind::kBool,
     .usage = "Print strings without quotes.",
     .aliases = kRawAlias,
     .global = true},
    {.name = "color",
     .kind = ValueKind::kBool,
     .usage = "Color the output",
     .global = true,
     .inverse = true},
    {.name = "workspace-id",
     .kind = ValueKind::kText,
     .usage = "Workspace to use.",
     .env_vars = kWorkspaceEnv,
     .global = true},
};

// The flag name carries the outer flag and a dot, while `inner_field` is the bare key within the
// object: --config.mode stands for "mode" in "config". Two entries have no usage text, which makes
// the help print an empty last column.
inline constexpr InnerFlagSpec kConfigInner[] = {
    {.name = "config.mode", .kind = ValueKind::kText, .inner_field = "mode", .usage = "The mode."},
    {.name = "config.level", .kind = ValueKind::kInt, .inner_field = "level"},
    {.name = "config.enabled", .kind = ValueKind::kBool, .inner_field = "enabled"},
};
// The outer flag is a list, so these name the fields of one element of "servers".
inline constexpr InnerFlagSpec kServerInner[] = {
    {.name = "server.name", .kind = ValueKind::kText, .inner_field = "name", .usage = "Name."},
    {.name = "server.url", .kind = ValueKind::kText, .inner_field = "url", .usage = "URL."},
};

// Between them the flags cover text, optional text, integer, boolean, object, both list kinds and
// free-form values. Most name a place in the body; "beta" names a header and "dry-run" names no
// place in the request. Flag and body names can differ: "tag" goes to "tags" and "server" to
// "servers".
inline constexpr FlagSpec kCreateFlags[] = {
    {.name = "name",
     .kind = ValueKind::kText,
     .usage = "The widget's name.",
     .required = true,
     .body_path = "name"},
    {.name = "count", .kind = ValueKind::kInt, .usage = "How many.", .body_path = "count"},
    {.name = "note", .kind = ValueKind::kOptText, .usage = "A note.", .body_path = "note"},
    {.name = "config",
     .kind = ValueKind::kObject,
     .usage = "Settings.",
     .body_path = "config",
     .inner_flags = kConfigInner},
    {.name = "server",
     .kind = ValueKind::kObjectList,
     .usage = "Servers.",
     .body_path = "servers",
     .inner_flags = kServerInner},
    {.name = "tag", .kind = ValueKind::kTextList, .usage = "Tags.", .body_path = "tags"},
    {.name = "extra", .kind = ValueKind::kAny, .usage = "Anything.", .body_path = "extra"},
    {.name = "beta",
     .kind = ValueKind::kTextList,
     .usage = "Beta versions.",
     .header_path = "test-beta"},
    {.name = "dry-run", .kind = ValueKind::kBool, .usage = "Do not send."},
};

// Has one flag for the path, one for the query and one, "output", that names no place in the
// request. The short name "o" is in `aliases`, while "id" is in `data_aliases`.
inline constexpr FlagSpec kRetrieveFlags[] = {
    {.name = "widget-id",
     .kind = ValueKind::kText,
     .required = true,
     .path_param = "widget_id",
     .data_aliases = kIdAlias},
    {.name = "expand",
     .kind = ValueKind::kTextList,
     .usage = "Fields to expand.",
     .query_path = "expand"},
    {.name = "output", .kind = ValueKind::kText, .usage = "The file.", .aliases = kOutputAlias},
};

// "limit" has a default and "page" has none, so both cases can be tested on one command. "token"
// is required but names no place in the request.
inline constexpr FlagSpec kListFlags[] = {
    {.name = "limit",
     .kind = ValueKind::kInt,
     .usage = "Page size.",
     .default_value = "20",
     .has_default = true,
     .default_text = "20",
     .query_path = "limit"},
    {.name = "page", .kind = ValueKind::kText, .usage = "Page cursor.", .query_path = "page"},
    {.name = "max-items",
     .kind = ValueKind::kInt,
     .usage = "The maximum number of items to return (use -1 for unlimited)."},
    {.name = "token", .kind = ValueKind::kText, .usage = "A token.", .required = true},
};

inline constexpr CommandSpec kCreate = {.name = "create",
                                        .usage = "Create Widget",
                                        .hide_help_command = true,
                                        .suggest = true,
                                        .flags = kCreateFlags,
                                        .action = &Record};
// The blank line splits the usage text into two paragraphs, which lets the help tests check how
// later lines are indented.
inline constexpr CommandSpec kRetrieve = {.name = "retrieve",
                                          .usage = "Get Widget\n\nReturns one widget.",
                                          .hide_help_command = true,
                                          .suggest = true,
                                          .flags = kRetrieveFlags,
                                          .action = &Record};
inline constexpr CommandSpec kList = {.name = "list",
                                      .usage = "List Widgets",
                                      .hide_help_command = true,
                                      .suggest = true,
                                      .flags = kListFlags,
                                      .action = &Record};
// The one verb of this group whose action fails.
inline constexpr CommandSpec kStop = {
    .name = "stop", .usage = "Stop", .hide_help_command = true, .action = &FailWithStatus};
// Help lists the verbs in this order.
inline constexpr const CommandSpec* kWidgetVerbs[] = {&kCreate, &kRetrieve, &kList, &kStop};
// Has no usage text, so its help is headed "kiv widgets" with no dash, and no action of its own.
// It leaves `hide_help_command` unset, which is why its help has a "help, h" row that the root's
// lacks.
inline constexpr CommandSpec kWidgets = {
    .name = "widgets", .category = "API RESOURCE", .suggest = true, .commands = kWidgetVerbs};

// "create" exists under both groups, so a verb name alone does not identify a command; "polish"
// exists just here.
inline constexpr CommandSpec kGadgetCreate = {
    .name = "create", .usage = "Create Gadget", .hide_help_command = true, .action = &Record};
inline constexpr CommandSpec kGadgetPolish = {
    .name = "polish", .usage = "Polish Gadget", .hide_help_command = true, .action = &Record};
inline constexpr const CommandSpec* kGadgetVerbs[] = {&kGadgetCreate, &kGadgetPolish};
inline constexpr CommandSpec kGadgets = {
    .name = "gadgets", .category = "API RESOURCE", .suggest = true, .commands = kGadgetVerbs};

// Listed among the root commands but left out of the root help by `hidden`.
inline constexpr CommandSpec kSecret = {
    .name = "@secret", .hidden = true, .hide_help_command = true, .action = &Record};
inline constexpr CommandSpec kLogin = {
    .name = "login", .usage = "Log in", .hide_help_command = true, .action = &Record};

// Help does not follow this order throughout: "login" has no category and is printed first, then
// the two groups under their shared heading.
inline constexpr const CommandSpec* kRootCommands[] = {&kWidgets, &kGadgets, &kSecret, &kLogin};
// The footer is printed as it stands after the options, and its leading newline makes the blank
// line above it.
inline constexpr CommandSpec kRoot = {.name = "kiv",
                                      .usage = "CLI for testing",
                                      .version = "2.17.0",
                                      .hide_help_command = true,
                                      .suggest = true,
                                      .flags = kRootFlags,
                                      .commands = kRootCommands,
                                      .help_footer = "\nFOOTER:\n   text\n"};

}  // namespace kiv::fixture

#endif  // KIV_TESTS_CLI_PARSER_FIXTURE_H_
