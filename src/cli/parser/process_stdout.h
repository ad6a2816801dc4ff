// Standard output through the C library's buffer: the help, the version, the completion
// scripts, the profile and auth texts, apply's plan. The library drops a buffer that it could
// not write and the next flush then succeeds, so the reason of the first write that failed is
// kept here for the check as kiv ends.
#ifndef KIV_CLI_PARSER_PROCESS_STDOUT_H_
#define KIV_CLI_PARSER_PROCESS_STDOUT_H_

#include <string_view>

namespace kiv::cli {

void WriteProcessStdout(std::string_view text);
// Sends what is buffered on its way now (before a prompt's wait, say).
void FlushProcessStdout();

// Flushes what is left with SIGPIPE held back and gives the reason that standard output could
// not take all it was given, 0 when it took it all. A reader that has gone (EPIPE) gives 0 too:
// a pipeline whose reader quit early ends quietly, as with the printers.
int FinishProcessStdout();

}  // namespace kiv::cli

#endif  // KIV_CLI_PARSER_PROCESS_STDOUT_H_
