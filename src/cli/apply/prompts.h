// The answers to apply's questions: one line of standard input, and what an answer to the
// question whether to apply the plan means.
#ifndef KIV_CLI_APPLY_PROMPTS_H_
#define KIV_CLI_APPLY_PROMPTS_H_

#include <optional>
#include <string>

#include <kiv/base/context.h>
#include <kiv/base/error.h>

namespace kiv::cli::apply_cmd {

// One line of standard input without its line feed; nullopt at the end of input. A read cut
// short by a signal is retried: the signal watch decides what an interrupt means. The wait ends
// with the error of `ctx` when that ends first.
base::Result<std::optional<std::string>> ReadLine(const base::Context& ctx);

enum class ApplyAnswer { kYes, kToggleDetails, kNo };

// "y" or "yes" applies; "d" or "details" toggles the details when the plan has some; anything
// else declines, the empty line and the end of input (nullopt) included. Case and surrounding
// white space do not count.
ApplyAnswer ApplyAnswerOf(const std::optional<std::string>& line, bool has_details);

}  // namespace kiv::cli::apply_cmd

#endif  // KIV_CLI_APPLY_PROMPTS_H_
