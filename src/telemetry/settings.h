// The tracing settings of a call and their environment defaults, read at every use from the
// environment the call carries.
#ifndef KIV_TELEMETRY_SETTINGS_H_
#define KIV_TELEMETRY_SETTINGS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <kiv/base/environment.h>
#include <kiv/telemetry/span.h>

namespace kiv::telemetry {

struct Options {
  std::optional<bool> enabled;
  std::string content_mode;
  std::optional<int64_t> max_content_bytes;
  std::optional<bool> propagation;
  std::string provider_name;
  std::string conversation_id;
  std::string platform;
  // The variables the unset fields default from: the environment of the client that makes the
  // call. Null: none are set.
  std::shared_ptr<const base::Environment> environment;
};

constexpr int64_t kDefaultMaxContentBytes = 750000;

// The scope of the SDK's tracer, or none when tracing is off.
std::optional<Scope> TracerScope(const Options& options);
bool ContentEnabled(const Options& options);
int64_t MaxContentBytes(const Options& options);
bool Propagates(const Options& options);

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_SETTINGS_H_
