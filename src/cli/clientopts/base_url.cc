#include "cli/clientopts/base_url.h"

#include "base/env.h"
#include "base/quote.h"

namespace kiv::cli::clientopts {

base::Status ValidateBaseURL(std::string_view value, std::string_view source) {
  if (value.empty() || value.starts_with("http://") || value.starts_with("https://")) return {};
  return base::Fail(std::string(source) + " " + base::Quote(value) +
                    " is missing a scheme (expected http:// or https://)");
}

BaseURLVariable StartingBaseURLVariable() {
  return {.value = base::GetEnv(std::string(kBaseURLVariable))};
}

BaseURLVariable RunBaseURLVariable(const CommandRun& run) {
  BaseURLVariable variable = StartingBaseURLVariable();
  requestflag::Flag* profile = run.RootFlag("profile");
  const bool named =
      profile != nullptr && profile->Get().IsString() && !profile->Get().AsString().empty();
  variable.used = !named || run.Bool("api-key-stdin") || run.Bool("auth-token-stdin");
  return variable;
}

base::Result<sdk::auth::Config> LoadProfile(std::string_view dir, std::string_view name,
                                            const BaseURLVariable& variable) {
  return sdk::auth::LoadProfile(dir, name, variable.Used());
}

}  // namespace kiv::cli::clientopts
