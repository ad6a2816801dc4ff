// Advice on the error stream for two common refusals, each at most once per run: a request
// without any credential answered 401 (how to log in), and an organization endpoint refusing a
// user login that lacks "org:admin" (how to log in again with it). Neither changes the request
// or the reply.
#ifndef KIV_CLI_CLIENTOPTS_LOGIN_HINTS_H_
#define KIV_CLI_CLIENTOPTS_LOGIN_HINTS_H_

#include <functional>
#include <string>
#include <string_view>

#include <kiv/sdk/request_config.h>

namespace kiv::cli::clientopts {

using HintWriter = std::function<void(std::string_view)>;

sdk::Middleware LoginHint(HintWriter writer, std::string login_command);
sdk::Middleware OrgAdminScopeHint(std::string scope, HintWriter writer, std::string profile);

}  // namespace kiv::cli::clientopts

#endif  // KIV_CLI_CLIENTOPTS_LOGIN_HINTS_H_
