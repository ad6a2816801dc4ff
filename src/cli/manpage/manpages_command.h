// The hidden command `@manpages`: writes the manual page to <output>/man1/kiv.1.gz and, with
// --text, kiv.1 beside it.
#ifndef KIV_CLI_MANPAGE_MANPAGES_COMMAND_H_
#define KIV_CLI_MANPAGE_MANPAGES_COMMAND_H_

#include <kiv/base/error.h>

#include "cli/parser/parser.h"
#include "cli/table/command_table.h"

namespace kiv::cli::manpage {

extern const CommandSpec kManpagesCommand;

base::Status GenerateManpages(CommandRun& run);

}  // namespace kiv::cli::manpage

#endif  // KIV_CLI_MANPAGE_MANPAGES_COMMAND_H_
