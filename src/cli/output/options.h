// The output options every printing function takes, by value: each callee works on its own
// copy, so the pager's feeder can format with its copy while the caller waits.
#ifndef KIV_CLI_OUTPUT_OPTIONS_H_
#define KIV_CLI_OUTPUT_OPTIONS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/environment.h>

#include "cli/output/writer.h"
#include "cli/table/command_table.h"

namespace kiv::cli::output {

// The valid names of the `format` flag, in the order its usage and errors list them.
inline constexpr std::array<std::string_view, 7> kOutputFormats = {
    "auto", "explore", "json", "jsonl", "pretty", "raw", "yaml"};

// kOutputFormats joined by ", ".
std::string JoinedOutputFormats();

// Whether `name` is one of kOutputFormats, in any letter case (the `format` flag's validator).
bool IsOutputFormat(std::string_view name);

struct ShowJSONOpts {
  bool explicit_format = false;     // the `format` flag was given
  std::string format = "auto";      // any letter case
  bool raw_output = false;          // a string result prints as its bare text
  Writer* stderr_writer = nullptr;  // warnings; null: the process's standard error
  Writer* stdout_writer = nullptr;  // the output; null: the process's standard output
  std::string title;                // the command path, "beta:agents create"
  std::string transform;            // a path applied before display; empty: none
  // What the "explore" format opens (the root command's); null: shown as on a non-terminal.
  Explorer explorer = nullptr;
  // Set by the list printer: the value is one item of a list.
  bool is_list_item = false;
  // Set by the list printer while `stdout_writer` feeds a pager: the terminal behind it, which
  // decides colours instead.
  Writer* pager_terminal = nullptr;
  // Set by the list printer for event streams.
  bool stream = false;
  // The run's environment, which names the pager and is the pager's own; it must outlive the
  // printing. Null: an empty one.
  const base::Environment* environment = nullptr;
  // Set by printers of many items: the terminal and colour decisions, made once so that each
  // item does not ask the system again (they cannot change during a run). Empty: decide now.
  struct Decisions {
    bool renders_to_terminal = false;  // the output, or the process's, is a terminal
    bool output_colors = false;        // colours for the output writer itself
    bool use_colors = false;           // colours as the printed text is shown (pager aware)
  };
  std::optional<Decisions> decided;
};

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_OPTIONS_H_
