// A set of environment variables held as a value. A command run reads and changes its own copy
// and starts its child processes with it, so nothing it does reaches the process's environment
// (which other threads may read at the same time).
#ifndef KIV_BASE_ENVIRONMENT_H_
#define KIV_BASE_ENVIRONMENT_H_

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::base {

class Environment {
 public:
  using Variables = std::vector<std::pair<std::string, std::string>>;

  Environment() = default;
  // Names and values in order; a later repeat of a name replaces the earlier one.
  explicit Environment(const Variables& variables);
  // The same from a braced list: Environment({{"HOME", "/home/someone"}, {"TERM", "dumb"}}).
  Environment(std::initializer_list<std::pair<std::string, std::string>> variables)
      : Environment(Variables(variables)) {}
  // A copy of the process's environment as it is now.
  static Environment FromProcess();

  // The value of `name`, "" when it is set but empty, nullopt when it is not set.
  std::optional<std::string> Get(std::string_view name) const;
  // Get(name), "" when not set.
  std::string Value(std::string_view name) const { return Get(name).value_or(""); }
  void Set(std::string_view name, std::string_view value);
  void Unset(std::string_view name);

  // "NAME=value" for every variable in order, as a child process is started with.
  std::vector<std::string> Entries() const;

 private:
  Variables variables_;
};

}  // namespace kiv::base

#endif  // KIV_BASE_ENVIRONMENT_H_
