// Workload identity federation from the root flags: a signed OIDC token (or a file holding one)
// exchanged under a federation rule for an access token. Which required inputs are missing, and
// the token function the SDK's federation credential calls.
#ifndef KIV_CLI_CLIENTOPTS_FEDERATION_OPTIONS_H_
#define KIV_CLI_CLIENTOPTS_FEDERATION_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/sdk/auth/federation.h>

#include "cli/parser/parser.h"

namespace kiv::cli::clientopts {

struct Federation {
  std::string assertion = {};
  std::string assertion_file = {};
  std::string rule = {};
  std::string organization_id = {};
  std::string service_account_id = {};

  bool Any() const;
  // The required inputs not given, each naming its flags and variables; empty when no input is
  // given or the set is complete.
  std::vector<std::string> Missing() const;
  // None when neither the token nor its file is given.
  base::Result<std::optional<sdk::auth::IdentityTokenFunc>> IdentityTokenFunc() const;
};

// The five inputs from the root's flags (and their variables), never from a command's flag of
// the same name.
Federation FederationFromRoot(const CommandRun& run);

}  // namespace kiv::cli::clientopts

#endif  // KIV_CLI_CLIENTOPTS_FEDERATION_OPTIONS_H_
