/*
 * Takes one credential from standard input and answers later questions about where a credential
 * comes from. ApplyStdinCredential has to run before the lookups: it does the single read and
 * keeps the result in process-wide state, and until then DirectCredential sees only the
 * environment. The label functions don't look at that state but at the flags of the run they are
 * given.
 */
#include "cli/clientopts/stdin_credential.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/base/fd.h>
#include <kiv/base/read_up_to.h>

#include "cli/clientopts/env_tables.h"
#include "cli/clientopts/root_flags.h"

namespace kiv::cli::clientopts {

namespace {

// Filled inside call_once. At most one of piped and error is set; both stay empty when no stdin
// flag was given.
struct ProcessState {
  std::once_flag once;
  PipedCredential piped;
  std::optional<base::Error> error;
  std::string consumed_by;
};

ProcessState& State() {
  static ProcessState state;
  return state;
}

const StdinCredentialFlag* RowOf(std::string_view credential) {
  for (const StdinCredentialFlag& row : kStdinCredentialFlags) {
    if (row.credential == credential) return &row;
  }
  return nullptr;
}

}  // namespace

base::Result<PipedCredential> ReadStdinCredential(
    std::span<const StdinCredentialFlag* const> set, const LimitedReader& reader,
    bool stdin_is_terminal, const std::function<void(std::string)>& on_consume) {
  if (set.empty()) return PipedCredential{};
  const std::string first(set[0]->flag);
  // Two flags are refused before anything is read, so the input is left untouched.
  if (set.size() > 1) {
    return base::Fail("--" + first + " and --" + std::string(set[1]->flag) +
                      " are mutually exclusive: stdin can carry only one credential");
  }
  // Checked before on_consume, so a refused terminal is not recorded as consumed. Reading from it
  // would wait for typed input.
  if (stdin_is_terminal) {
    return base::Fail("--" + first +
                      " reads the credential from standard input; pipe it in (e.g. op read "
                      "op://vault/item/credential | kiv --" +
                      first + " ...)");
  }
  on_consume("--" + first);
  base::Result<std::string> data = reader(kMaxStdinCredentialBytes);
  if (!data) {
    return base::Fail(base::Error::WithCause(
        "--" + first + ": reading stdin: " + data.error().message(), data.error()));
  }
  // Trimming drops the newline that tools such as echo append. The view points into data, so the
  // value is copied on return.
  std::string_view value = base::TrimSpace(*data);
  if (value.empty()) return base::Fail("--" + first + ": stdin was empty");
  return PipedCredential{std::string(set[0]->credential), std::string(value)};
}

base::Status ApplyStdinCredential(const CommandRun& run) {
  ProcessState& state = State();
  // Later calls skip the block whatever flags their run has, and fall through to the stored error.
  std::call_once(state.once, [&] {
    std::vector<const StdinCredentialFlag*> set;
    for (const StdinCredentialFlag& row : kStdinCredentialFlags) {
      if (RootBool(run, row.flag)) set.push_back(&row);
    }
    base::Result<PipedCredential> piped = ReadStdinCredential(
        set,
        [](size_t limit) {
          base::FdSource in(STDIN_FILENO, "/dev/stdin");
          return base::ReadUpTo(in, limit);
        },
        ::isatty(STDIN_FILENO) == 1,
        [&](std::string flag) { state.consumed_by = std::move(flag); });
    if (piped) {
      state.piped = std::move(*piped);
    } else {
      state.error = piped.error();
    }
  });
  if (state.error) return base::Fail(*state.error);
  return {};
}

const std::string& StdinConsumedBy() { return State().consumed_by; }

std::optional<std::string> DirectCredential(const CommandRun& run, std::string_view credential) {
  const ProcessState& state = State();
  // The first test keeps an empty credential name from matching the state in which nothing was
  // piped.
  if (!state.piped.credential.empty() && state.piped.credential == credential) {
    return state.piped.value;
  }
  std::string_view variable = CredentialFlagVariable(credential);
  if (variable.empty()) return std::nullopt;
  return run.env().Get(variable);
}

bool StdinFlagSet(const CommandRun& run, std::string_view credential) {
  const StdinCredentialFlag* row = RowOf(credential);
  return row != nullptr && RootBool(run, row->flag);
}

std::optional<std::string> QuorvelidCredential(const CommandRun& run, std::string_view credential) {
  // A named profile outranks the environment; only a piped credential outranks it.
  if (!RootString(run, "profile").empty() && !StdinFlagSet(run, credential)) return std::nullopt;
  return DirectCredential(run, credential);
}

std::string CredentialSourceLabel(const CommandRun& run, std::string_view credential) {
  // Rebuilds the flag's name from the credential, which holds because each table row's flag is its
  // credential followed by -stdin. A new row must keep to that.
  if (StdinFlagSet(run, credential)) return "--" + std::string(credential) + "-stdin";
  return std::string(CredentialFlagVariable(credential));
}

std::string CredentialEnvVar(const CommandRun& run, std::string_view credential) {
  if (StdinFlagSet(run, credential)) return "";
  return std::string(CredentialFlagVariable(credential));
}

}  // namespace kiv::cli::clientopts
