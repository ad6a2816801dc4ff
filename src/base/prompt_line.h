// The answer typed at a prompt, read so that a job stopped at the prompt still ends on the
// signal it is sent.
#ifndef KIV_BASE_PROMPT_LINE_H_
#define KIV_BASE_PROMPT_LINE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>

namespace kiv::base {

// One line of `fd` without its line feed: nullopt at the end of input when no byte came before
// it, the bytes so far at an end of input after some, and the first `max_bytes` bytes of a
// longer line (the rest stays unread for the next read). A failure is "<call> <shown>:
// <reason>" (read, poll or pipe); when `ctx` ends first, its error is given and nothing more is
// read.
//
// The wait is in poll, and each byte is read only once poll says one is there: a job stopped at
// the prompt and killed from the shell (which sends the signal, then SIGCONT) goes on in the
// background, where a read of the terminal raises SIGTTIN and stops the whole process again
// before the signal could end it. A poll raises nothing. Bytes are taken one at a time, so that
// what follows the line is left for whoever reads next.
Result<std::optional<std::string>> ReadPromptLine(const Context& ctx, int fd,
                                                  std::string_view shown,
                                                  size_t max_bytes = std::string::npos);

}  // namespace kiv::base

#endif  // KIV_BASE_PROMPT_LINE_H_
