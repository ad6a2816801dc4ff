/*
 * Holds the five federation inputs and turns the token input into a function the SDK can call
 * whenever it needs an identity token. Missing() reports gaps in a set that has been started,
 * while IdentityTokenFunc() refuses a token given in two ways.
 */
#include "cli/clientopts/federation_options.h"

#include <kiv/base/ascii.h>
#include <kiv/base/files.h>

#include "cli/clientopts/root_flags.h"

namespace kiv::cli::clientopts {

bool Federation::Any() const {
  return !assertion.empty() || !assertion_file.empty() || !rule.empty() ||
         !organization_id.empty() || !service_account_id.empty();
}

std::vector<std::string> Federation::Missing() const {
  std::vector<std::string> out;
  // Nothing given means federation is not in use, so nothing is missing. A rule alone yields two
  // entries, the token and the organization. The service account is never listed, yet giving it
  // alone starts the set and yields all three.
  if (!Any()) return out;
  if (assertion.empty() && assertion_file.empty()) {
    out.emplace_back("--identity-token[-file] / QUORVELID_IDENTITY_TOKEN[_FILE]");
  }
  if (rule.empty()) out.emplace_back("--federation-rule / QUORVELID_FEDERATION_RULE_ID");
  if (organization_id.empty()) out.emplace_back("--organization-id / QUORVELID_ORGANIZATION_ID");
  return out;
}

base::Result<std::optional<sdk::auth::IdentityTokenFunc>> Federation::IdentityTokenFunc() const {
  // Missing() accepts both inputs together, so this is where the conflict surfaces, before a token
  // function exists.
  if (!assertion.empty() && !assertion_file.empty()) {
    return base::Fail("oauth: --identity-token and --identity-token-file are mutually exclusive");
  }
  if (!assertion.empty()) {
    return sdk::auth::IdentityTokenFunc(
        [token = assertion](const base::Context&) -> base::Result<std::string> { return token; });
  }
  if (!assertion_file.empty()) {
    // Read on every call, so a rotated token file is picked up.
    return sdk::auth::IdentityTokenFunc(
        [path = assertion_file](const base::Context&) -> base::Result<std::string> {
          base::Result<std::string> data = base::ReadFile(path);
          if (!data) {
            return base::Fail(base::Error::WithCause(
                "oauth: read identity token file " + path + ": " + data.error().message(),
                data.error()));
          }
          // The view points into `data`, hence the copy on return. "abc\n" gives "abc", and a file
          // of whitespace counts as empty.
          std::string_view token = base::TrimSpace(*data);
          if (token.empty()) return base::Fail("oauth: identity token file " + path + " is empty");
          return std::string(token);
        });
  }
  return std::optional<sdk::auth::IdentityTokenFunc>();
}

Federation FederationFromRoot(const CommandRun& run) {
  return Federation{RootString(run, "identity-token"), RootString(run, "identity-token-file"),
                    RootString(run, "federation-rule"), RootString(run, "organization-id"),
                    RootString(run, "service-account-id")};
}

}  // namespace kiv::cli::clientopts
