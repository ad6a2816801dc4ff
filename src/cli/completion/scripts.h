// The completion scripts, embedded into the program at build time from scripts/. Each holds
// "__APPNAME__" wherever the program's name belongs.
#ifndef KIV_CLI_COMPLETION_SCRIPTS_H_
#define KIV_CLI_COMPLETION_SCRIPTS_H_

#include <span>
#include <string_view>

namespace kiv::cli::completion {

// The shells that have a script, in name order.
std::span<const std::string_view> CompletionShells();

// The script for `shell` ("bash", "fish", "pwsh" or "zsh"), or empty text for any other name.
std::string_view CompletionScript(std::string_view shell);

}  // namespace kiv::cli::completion

#endif  // KIV_CLI_COMPLETION_SCRIPTS_H_
