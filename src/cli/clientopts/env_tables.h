// The two package tables about environment variables: the help of the variables the root's help
// and the man page list, and the variable of each credential that can also be piped in on
// standard input.
#ifndef KIV_CLI_CLIENTOPTS_ENV_TABLES_H_
#define KIV_CLI_CLIENTOPTS_ENV_TABLES_H_

#include <string_view>

namespace kiv::cli::clientopts {

struct EnvironmentVariableHelp {
  std::string_view name;
  std::string_view help;
};

// In name order: the help lists them as they stand here.
inline constexpr EnvironmentVariableHelp kEnvironmentVariableHelp[] = {
    {"FORCE_COLOR",
     "Color the output, even when it is piped. 0 or false turns color off. Overrides every other "
     "color setting"},
    {"NO_COLOR", "Do not color the output"},
    {"PAGER", "The program that pages long output (default: less)"},
    {"QUORVELID_API_KEY", "A credential for API requests"},
    {"QUORVELID_AUTH_TOKEN", "A credential for API requests"},
};

struct CredentialVariable {
  std::string_view credential;
  std::string_view variable;
};

inline constexpr CredentialVariable kCredentialFlagVariables[] = {
    {"api-key", "QUORVELID_API_KEY"},
    {"auth-token", "QUORVELID_AUTH_TOKEN"},
    {"aws-api-key", "QUORVELID_AWS_API_KEY"},
    {"foundry-api-key", "QUORVELID_FOUNDRY_API_KEY"},
    {"foundry-auth-token", "QUORVELID_FOUNDRY_AUTH_TOKEN"},
};

// The variable of `credential`; empty for a name the table lacks, which no variable matches.
constexpr std::string_view CredentialFlagVariable(std::string_view credential) {
  for (const CredentialVariable& row : kCredentialFlagVariables) {
    if (row.credential == credential) return row.variable;
  }
  return {};
}

}  // namespace kiv::cli::clientopts

#endif  // KIV_CLI_CLIENTOPTS_ENV_TABLES_H_
