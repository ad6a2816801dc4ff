// Credentials piped in on standard input (`--api-key-stdin` and its four siblings), so that a
// secret never stands in the environment or on the command line. Standard input is read at most
// once per process; the flag that took it is remembered so that piped request data and file
// references leave it alone.
#ifndef KIV_CLI_CLIENTOPTS_STDIN_CREDENTIAL_H_
#define KIV_CLI_CLIENTOPTS_STDIN_CREDENTIAL_H_

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <kiv/base/error.h>

#include "cli/parser/parser.h"

namespace kiv::cli::clientopts {

struct StdinCredentialFlag {
  std::string_view flag;  // without dashes
  std::string_view credential;
};

inline constexpr StdinCredentialFlag kStdinCredentialFlags[] = {
    {"api-key-stdin", "api-key"},
    {"auth-token-stdin", "auth-token"},
    {"aws-api-key-stdin", "aws-api-key"},
    {"foundry-api-key-stdin", "foundry-api-key"},
    {"foundry-auth-token-stdin", "foundry-auth-token"},
};

// The most that is read: what follows is neither read nor reported.
inline constexpr size_t kMaxStdinCredentialBytes = 65536;

// Reads up to `limit` bytes to the end of the input.
using LimitedReader = std::function<base::Result<std::string>(size_t limit)>;

struct PipedCredential {
  std::string credential;  // empty: nothing was piped
  std::string value;
};

// The read itself, given the stdin flags that are set (in table order). `on_consume` is told
// the flag's dashed name before reading, so a failed read still counts as consuming stdin.
base::Result<PipedCredential> ReadStdinCredential(
    std::span<const StdinCredentialFlag* const> set, const LimitedReader& reader,
    bool stdin_is_terminal, const std::function<void(std::string)>& on_consume);

// The first call reads standard input for the flag `run` sets; every call returns that read's
// error.
base::Status ApplyStdinCredential(const CommandRun& run);

// "--api-key-stdin" when standard input was taken for a credential, else empty.
const std::string& StdinConsumedBy();

// The piped value of `credential`, else its variable's in the run's environment (present even
// when empty).
std::optional<std::string> DirectCredential(const CommandRun& run, std::string_view credential);
// DirectCredential, except that under --profile only a piped credential counts.
std::optional<std::string> QuorvelidCredential(const CommandRun& run, std::string_view credential);

// Whether the stdin flag of `credential` is set.
bool StdinFlagSet(const CommandRun& run, std::string_view credential);
// "--<credential>-stdin" when piped, else its variable.
std::string CredentialSourceLabel(const CommandRun& run, std::string_view credential);
// Empty when piped, else its variable.
std::string CredentialEnvVar(const CommandRun& run, std::string_view credential);

}  // namespace kiv::cli::clientopts

#endif  // KIV_CLI_CLIENTOPTS_STDIN_CREDENTIAL_H_
