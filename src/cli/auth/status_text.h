// The text form of `auth status`: four header lines, then one section each for credentials,
// base URL, organization, workspace and, when any is given, the federation inputs. Secrets are
// shown only as their length.
#ifndef KIV_CLI_AUTH_STATUS_TEXT_H_
#define KIV_CLI_AUTH_STATUS_TEXT_H_

#include <string>

#include "cli/auth/status_facts.h"
#include "cli/parser/parser.h"

namespace kiv::cli::auth {

std::string StatusHeader(const StatusFacts& facts);
std::string StatusSections(const CommandRun& run, const StatusFacts& facts);

}  // namespace kiv::cli::auth

#endif  // KIV_CLI_AUTH_STATUS_TEXT_H_
