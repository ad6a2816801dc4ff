#include "cli/apply/prompts.h"

#include <unistd.h>

#include <kiv/base/ascii.h>
#include <kiv/base/prompt_line.h>

#include "cli/parser/process_stdout.h"

namespace kiv::cli::apply_cmd {

base::Result<std::optional<std::string>> ReadLine(const base::Context& ctx) {
  // The question ends without a line feed; it must be on the screen before the wait.
  FlushProcessStdout();
  return base::ReadPromptLine(ctx, STDIN_FILENO, "/dev/stdin", 4096);
}

ApplyAnswer ApplyAnswerOf(const std::optional<std::string>& line, bool has_details) {
  std::string answer = base::AsciiLower(base::Trim(line.value_or(""), " \t\r\n"));
  if (answer == "y" || answer == "yes") return ApplyAnswer::kYes;
  if (has_details && (answer == "d" || answer == "details")) return ApplyAnswer::kToggleDetails;
  return ApplyAnswer::kNo;
}

}  // namespace kiv::cli::apply_cmd
