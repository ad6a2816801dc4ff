// Where the code host's REST API is, and which hosts its requests may be sent to: https
// anywhere, plain http only to this machine (a local test server or a code host on loopback).
#ifndef KIV_APPLY_REMOTE_API_ROOT_H_
#define KIV_APPLY_REMOTE_API_ROOT_H_

#include <string>
#include <string_view>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>

namespace kiv::apply::remote {

inline constexpr std::string_view kGitHubApiRoot = "https://api.github.com";
inline constexpr std::string_view kApiRootVariable = "QUORVELID_GITHUB_API_URL";

// The API root from QUORVELID_GITHUB_API_URL of `env` when it is set and not empty, else the
// default.
std::string ApiRootSetting(const base::Environment& env);

// `root` without trailing slashes when it is an absolute http or https URL with a host, plain
// http only for a loopback host; otherwise an error naming the variable.
base::Result<std::string> CheckApiRoot(std::string_view root);

// localhost, 127.0.0.0/8 and ::1 (host without port, brackets removed).
bool IsLoopbackHost(std::string_view hostname);

// Whether a redirect from `from` to `to` may be followed: never from https to http, and plain
// http only to a loopback host. The error says why not.
base::Status CheckRedirect(std::string_view from, std::string_view to);

}  // namespace kiv::apply::remote

#endif  // KIV_APPLY_REMOTE_API_ROOT_H_
