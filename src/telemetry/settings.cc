/*
 * Resolves each tracing setting from an explicit option first, then an environment variable, then
 * a default. The functions are independent and read the variables afresh on each call. Tracing and
 * propagation are on unless told otherwise, whereas content capture has to be asked for.
 */
#include "kiv/telemetry/settings.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include <kiv/base/ascii.h>

namespace kiv::telemetry {
namespace {

std::optional<std::string> Variable(const Options& options, std::string_view name) {
  // Without an environment in the options every variable counts as unset; the process's own is not
  // consulted.
  if (options.environment == nullptr) return std::nullopt;
  return options.environment->Get(name);
}

bool EnvIs(const Options& options, std::string_view name, std::string_view word) {
  std::optional<std::string> v = Variable(options, name);
  return v && base::EqualFold(*v, word);
}

}  // namespace

std::optional<Scope> TracerScope(const Options& options) {
  // Only the word "false" turns tracing off through the variable; "0" or "no" leaves it on.
  bool on =
      options.enabled ? *options.enabled : !EnvIs(options, "QUORVELID_OPEN_TELEMETRY", "false");
  if (!on) return std::nullopt;
  Scope scope{"com.quorvelid.sdk.cpp", "2.19.0"};
  if (!options.platform.empty()) scope.name += "." + options.platform;
  return scope;
}

bool ContentEnabled(const Options& options) {
  // Any nonempty option settles the matter, so an unrecognised mode means off and the variable is
  // not read.
  if (!options.content_mode.empty()) return base::EqualFold(options.content_mode, "content");
  return EnvIs(options, "QUORVELID_OPEN_TELEMETRY_TRACES_CONTENT_MODE", "content");
}

int64_t MaxContentBytes(const Options& options) {
  if (options.max_content_bytes) {
    // Zero or a negative option selects the default, not the variable.
    return *options.max_content_bytes > 0 ? *options.max_content_bytes : kDefaultMaxContentBytes;
  }
  std::optional<std::string> text =
      Variable(options, "QUORVELID_OPEN_TELEMETRY_TRACES_MAX_CONTENT_BYTES");
  // Not trimmed: strtoll would skip any leading white space, which makes the value unparsable.
  if (!text || text->empty() || base::IsAsciiSpace(text->front())) return kDefaultMaxContentBytes;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good number. The end pointer catches trailing text: "12kb" stops at the k and gives
  // the default.
  errno = 0;
  long long n = std::strtoll(text->c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || n <= 0) return kDefaultMaxContentBytes;
  return n;
}

bool Propagates(const Options& options) {
  if (options.propagation) return *options.propagation;
  return !EnvIs(options, "QUORVELID_OPEN_TELEMETRY_PROPAGATION", "false");
}

}  // namespace kiv::telemetry
