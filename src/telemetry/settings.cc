#include "telemetry/settings.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/ascii.h"
#include "base/env.h"

namespace kiv::telemetry {
namespace {

bool EnvIs(const char* name, std::string_view word) {
  const char* v = std::getenv(name);
  return v != nullptr && base::EqualFold(v, word);
}

}  // namespace

std::optional<Scope> TracerScope(const Options& options) {
  bool on = options.enabled ? *options.enabled : !EnvIs("QUORVELID_OPEN_TELEMETRY", "false");
  if (!on) return std::nullopt;
  Scope scope{"com.quorvelid.sdk.cpp", "2.19.0"};
  if (!options.platform.empty()) scope.name += "." + options.platform;
  return scope;
}

bool ContentEnabled(const Options& options) {
  if (!options.content_mode.empty()) return base::EqualFold(options.content_mode, "content");
  return EnvIs("QUORVELID_OPEN_TELEMETRY_TRACES_CONTENT_MODE", "content");
}

int64_t MaxContentBytes(const Options& options) {
  if (options.max_content_bytes) {
    return *options.max_content_bytes > 0 ? *options.max_content_bytes : kDefaultMaxContentBytes;
  }
  const char* v = std::getenv("QUORVELID_OPEN_TELEMETRY_TRACES_MAX_CONTENT_BYTES");
  // Not trimmed: strtoll would skip any leading white space, which makes the value unparsable.
  if (v == nullptr || *v == '\0' || base::IsAsciiSpace(*v)) return kDefaultMaxContentBytes;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(v, &end, 10);
  if (*end != '\0' || errno == ERANGE || n <= 0) return kDefaultMaxContentBytes;
  return n;
}

bool Propagates(const Options& options) {
  if (options.propagation) return *options.propagation;
  return !EnvIs("QUORVELID_OPEN_TELEMETRY_PROPAGATION", "false");
}

}  // namespace kiv::telemetry
