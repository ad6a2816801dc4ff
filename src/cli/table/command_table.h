// The command tree as constant data. Every command, group and flag is a plain aggregate that can
// stand in a constexpr array, so the tables (written by hand or generated from api/) cost nothing
// at start-up; the parser allocates per-run flag state only for the command that actually runs.
//
// A generated table looks like:
//
//   inline constexpr std::string_view kIdAlias[] = {"id"};
//   inline constexpr cli::FlagSpec kRetrieveFlags[] = {
//       {.name = "agent-id", .kind = cli::ValueKind::kText, .usage = "...", .required = true,
//        .path_param = "agent_id", .data_aliases = kIdAlias},
//   };
//   inline constexpr cli::CommandSpec kRetrieve = {.name = "retrieve", .usage = "Get Agent",
//       .hide_help_command = true, .suggest = true, .flags = kRetrieveFlags,
//       .action = &handlers::RunRow, .row = &kRetrieveRow};
#ifndef KIV_CLI_TABLE_COMMAND_TABLE_H_
#define KIV_CLI_TABLE_COMMAND_TABLE_H_

#include <cstdint>
#include <span>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::json {
class Value;
class View;
}  // namespace kiv::json

namespace kiv::cli::handlers {
struct CommandRow;
}

namespace kiv::cli {

class CommandRun;

using Names = std::span<const std::string_view>;

// The value type of a flag. Optional kinds tell an absent value (JSON null) from an empty one.
enum class ValueKind : uint8_t {
  kText,
  kOptText,
  kInt,
  kOptInt,
  kBool,
  kOptBool,
  kObject,      // text keys to any JSON value
  kObjectList,  // list of objects; repeatable
  kTextList,    // list of texts; repeatable
  kAny,         // any JSON value, its type decided by the text given
  kAnyList,     // list of any JSON values (inner flags only)
  kDate,        // texts normalised to 2026-01-31
  kDateTime,    // texts normalised to 2026-01-31T09:30:00Z
  kTime,        // texts normalised to 09:30:00
};

// Checks a flag's value: run on the default before parsing and after every value stored.
using FlagValidator = base::Status (*)(const json::Value& value);
// Runs after parsing when the flag was given (an option's own effect, such as --color).
using FlagAction = base::Status (*)(CommandRun& run);
// A command's handler.
using CommandAction = base::Status (*)(CommandRun& run);
// The interactive browser behind the "explore" format, for a value titled `title`.
using Explorer = base::Status (*)(std::string_view title, json::View value);

// One field of an object-valued flag, given as a flag of its own ("--model.id").
struct InnerFlagSpec {
  std::string_view name = {};  // by convention "<outer>.<field in kebab case>"
  ValueKind kind = ValueKind::kText;
  std::string_view inner_field = {};  // the key inside the outer object, as the API spells it
  std::string_view usage = {};
  std::string_view default_text = {};  // returned to callers; never shown in help
  Names aliases = {};
  Names data_aliases = {};  // further keys under which piped data may carry this field
};

struct FlagSpec {
  std::string_view name = {};  // kebab case, without dashes; the first of its names
  ValueKind kind = ValueKind::kText;
  std::string_view usage = {};
  Names aliases = {};  // further names; one-letter names are written with a single dash
  std::string_view category = {};
  // The default in the flag's own value syntax ("20", "file", "[a, b]"); used when has_default.
  std::string_view default_value = {};
  bool has_default = false;
  std::string_view default_text = {};  // what help shows as the default; empty shows none
  bool hide_default = false;
  Names env_vars = {};  // environment variables that give the value when the flag is not given
  bool required = false;
  bool hidden = false;
  // The value counts as given although nobody gave it, so it is always sent; never required.
  bool constant = false;
  bool file_input = false;  // the value names a file whose contents are sent in its place
  // List flags only: each text is read as a whole YAML list first; [] or null replace the list.
  bool nullable = false;
  // Destinations in the request. Several may be set; each receives the value.
  std::string_view body_path = {};
  bool body_root = false;
  std::string_view query_path = {};
  std::string_view header_path = {};
  std::string_view path_param = {};
  Names data_aliases = {};  // further keys of piped data that carry this flag's value
  std::span<const InnerFlagSpec> inner_flags = {};  // placed right after this flag in help
  FlagValidator validator = nullptr;
  FlagAction action = nullptr;
  // Options of the parser rather than of a request: they are inherited by subcommands and
  // their help shows the default value; their `required` is enforced by the parser itself.
  bool global = false;
  // Boolean global flags only: also accept --no-<name>, which sets false.
  bool inverse = false;
};

struct CommandSpec {
  std::string_view name = {};
  std::string_view usage = {};        // one line, or several joined by line breaks
  std::string_view usage_text = {};   // replaces the generated USAGE line when not empty
  std::string_view description = {};  // the DESCRIPTION section
  std::string_view args_usage = {};   // appended to the generated USAGE line
  std::string_view category = {};     // heading under which the parent lists this command
  std::string_view version = {};      // root only: enables --version
  Names aliases = {};
  bool hidden = false;
  bool hide_help_command = false;  // no `help` subcommand (the --help flag stays)
  bool suggest = false;            // suggest near names for mistyped commands and flags
  std::span<const FlagSpec> flags = {};
  std::span<const CommandSpec* const> commands = {};
  CommandAction action = nullptr;
  // Resource commands: the row that their generic action reads (cli/handlers/command_row.h).
  // The parser only carries it.
  const handlers::CommandRow* row = nullptr;
  CommandAction before = nullptr;  // root hooks around the action of any command
  CommandAction after = nullptr;
  // Root only: what the "explore" format opens. It sits above the printers, which read it from
  // the run; without one, "explore" is shown as on a non-terminal.
  Explorer explorer = nullptr;
  // Text after the standard layout of this command's help; its tab-separated cells are aligned
  // like the rest ("\nENVIRONMENT VARIABLES:\n   NAME\thelp\n...").
  std::string_view help_footer = {};
};

}  // namespace kiv::cli

#endif  // KIV_CLI_TABLE_COMMAND_TABLE_H_
