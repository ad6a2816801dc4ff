// The client options of a command run: the identity headers every request of the command line
// carries, one credential chosen by precedence (a piped or environment API key, then bearer
// token, a named profile, workload identity federation, Google Cloud, the AWS gateway, Foundry,
// Amazon Bedrock, the active profile), custom headers from QUORVELID_CUSTOM_HEADERS, the
// workspace header and the base URL, with a note on the error stream when several credential
// sources are configured and the login hints when a request goes out without a credential.
#ifndef KIV_CLI_CLIENTOPTS_CLIENT_OPTIONS_H_
#define KIV_CLI_CLIENTOPTS_CLIENT_OPTIONS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/sdk/request_option.h>

#include "cli/parser/parser.h"

namespace kiv::cli::clientopts {

// The options of `run`'s client. A configuration problem (a base URL variable without a scheme,
// a piped credential that cannot be read, a named profile that cannot be used, partial
// federation, a Bedrock-only command off Bedrock, a bad cloud setting) is returned before
// anything is sent, as an error of its message alone: the run ends on it with status 1 and the
// message on standard error, as for any plain error.
base::Result<sdk::RequestOptions> ClientOptions(CommandRun& run);

// The identity headers, in the order they are set, for the command named `full_name`.
std::vector<std::pair<std::string, std::string>> IdentityHeaders(std::string_view full_name);

// QUORVELID_CUSTOM_HEADERS as header name and value pairs, in line order: each line cut at its
// first colon, both sides trimmed, the name in canonical case, lines without a colon skipped. With
// `drop_credentials` the Authorization and X-Api-Key lines are left out (a named profile is in
// use).
std::vector<std::pair<std::string, std::string>> CustomHeaders(std::string_view value,
                                                               bool drop_credentials);

// The labels of the credential sources that are configured, in precedence order, and the note
// that several give ("" with fewer than two).
std::string MultipleSourcesNote(const std::vector<std::string>& labels, std::string_view variable,
                                bool variable_empty, bool usable_profile,
                                std::string_view profile_name);

}  // namespace kiv::cli::clientopts

#endif  // KIV_CLI_CLIENTOPTS_CLIENT_OPTIONS_H_
