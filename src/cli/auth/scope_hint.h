// Advice on two common refusals: a 401 to a request that carried no credential (how to log
// in), and an organization endpoint refusing a login without the org:admin scope (how to log
// in again with it). Each prints at most once per process and changes nothing in the reply.
#ifndef KIV_CLI_AUTH_SCOPE_HINT_H_
#define KIV_CLI_AUTH_SCOPE_HINT_H_

#include <functional>
#include <string>
#include <string_view>

#include "sdk/request_config.h"

namespace cli::auth {

using HintWriter = std::function<void(std::string_view)>;

// `login_command` is "kiv auth login", with " --profile NAME" for a profile named on purpose.
sdk::Middleware LoginHint(HintWriter writer, std::string login_command);

// `scope` is the granted scope list of the profile's login.
sdk::Middleware OrgAdminScopeHint(std::string scope, HintWriter writer, std::string profile);

}  // namespace cli::auth

#endif  // KIV_CLI_AUTH_SCOPE_HINT_H_
