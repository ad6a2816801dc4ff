/*
 * Reads flags through the run's root lookup, turning a missing flag or a value of another type
 * into empty text or false.
 */
#include "cli/clientopts/root_flags.h"

namespace kiv::cli::clientopts {

std::string RootString(const CommandRun& run, std::string_view name) {
  requestflag::Flag* flag = run.RootFlag(name);
  if (flag == nullptr || !flag->Get().IsString()) return "";
  return flag->Get().AsString();
}

// The order of the tests matters: the null check guards Get, and IsBool guards AsBool.
bool RootBool(const CommandRun& run, std::string_view name) {
  requestflag::Flag* flag = run.RootFlag(name);
  return flag != nullptr && flag->Get().IsBool() && flag->Get().AsBool();
}

bool RootIsSet(const CommandRun& run, std::string_view name) {
  requestflag::Flag* flag = run.RootFlag(name);
  return flag != nullptr && flag->IsSet();
}

}  // namespace kiv::cli::clientopts
