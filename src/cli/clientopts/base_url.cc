/*
 * Checks the scheme of a base URL and decides whether a run takes its address from the environment
 * variable, then passes that decision to the profile loader.
 */
#include "cli/clientopts/base_url.h"

#include <kiv/base/quote.h>

#include "cli/clientopts/root_flags.h"

namespace kiv::cli::clientopts {

base::Status ValidateBaseURL(std::string_view value, std::string_view source) {
  if (value.empty() || value.starts_with("http://") || value.starts_with("https://")) return {};
  return base::Fail(std::string(source) + " " + base::Quote(value) +
                    " is missing a scheme (expected http:// or https://)");
}

BaseURLVariable StartingBaseURLVariable(const base::Environment& env) {
  return {.value = env.Get(kBaseURLVariable)};
}

BaseURLVariable RunBaseURLVariable(const CommandRun& run) {
  BaseURLVariable variable = StartingBaseURLVariable(run.env());
  const bool named = !RootString(run, "profile").empty();
  // With --profile dev alone this is false; adding --api-key-stdin makes it true again.
  variable.used = !named || RootBool(run, "api-key-stdin") || RootBool(run, "auth-token-stdin");
  return variable;
}

base::Result<sdk::auth::Config> LoadProfile(std::string_view dir, std::string_view name,
                                            const BaseURLVariable& variable,
                                            const base::Environment& env) {
  // Used() gives nullopt for an outranked variable, so the loader cannot fill from it.
  return sdk::auth::LoadProfile(dir, name, variable.Used(), env);
}

}  // namespace kiv::cli::clientopts
