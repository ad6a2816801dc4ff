/*
 * Keeps the variables as an ordered list searched from the front. Set rewrites the first match in
 * place or appends, so a changed variable keeps its position in Entries. FromProcess appends
 * without looking for repeats, so a name listed twice stays twice: Get returns the first, and
 * Unset removes them all.
 */
#include "kiv/base/environment.h"

#include <algorithm>

extern char** environ;

namespace kiv::base {

Environment::Environment(const Variables& variables) {
  for (const auto& [name, value] : variables) Set(name, value);
}

Environment Environment::FromProcess() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    // Splits at the first "=", so a value may hold more of them: "A=b=c" gives "A" and "b=c".
    size_t eq = entry.find('=');
    // An entry without "=" names nothing a lookup could find; the C library skips it too.
    if (eq == std::string_view::npos) continue;
    env.variables_.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

std::optional<std::string> Environment::Get(std::string_view name) const {
  auto it = std::find_if(variables_.begin(), variables_.end(),
                         [name](const auto& variable) { return variable.first == name; });
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

void Environment::Set(std::string_view name, std::string_view value) {
  for (auto& [n, v] : variables_) {
    if (n == name) {
      v = value;
      return;
    }
  }
  variables_.emplace_back(name, value);
}

void Environment::Unset(std::string_view name) {
  std::erase_if(variables_, [name](const auto& variable) { return variable.first == name; });
}

std::vector<std::string> Environment::Entries() const {
  std::vector<std::string> out;
  out.reserve(variables_.size());
  for (const auto& [name, value] : variables_) out.push_back(name + "=" + value);
  return out;
}

}  // namespace kiv::base
