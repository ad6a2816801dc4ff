#include "cli/apply/prompts.h"

#include <unistd.h>

#include <cerrno>

#include <kiv/base/ascii.h>
#include <kiv/base/files.h>

#include "cli/parser/process_stdout.h"

namespace kiv::cli::apply_cmd {

base::Result<std::optional<std::string>> ReadLine() {
  // The question ends without a line feed; it must be on the screen before the wait.
  FlushProcessStdout();
  std::string line;
  char c;
  while (true) {
    ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::PathError("read", "/dev/stdin", errno));
    if (n == 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return std::optional<std::string>(line);
    line += c;
    if (line.size() >= 4096) return std::optional<std::string>(line);
  }
}

ApplyAnswer ApplyAnswerOf(const std::optional<std::string>& line, bool has_details) {
  std::string answer = base::AsciiLower(base::Trim(line.value_or(""), " \t\r\n"));
  if (answer == "y" || answer == "yes") return ApplyAnswer::kYes;
  if (has_details && (answer == "d" || answer == "details")) return ApplyAnswer::kToggleDetails;
  return ApplyAnswer::kNo;
}

}  // namespace kiv::cli::apply_cmd
