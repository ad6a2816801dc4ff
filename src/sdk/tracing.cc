#include "sdk/tracing.h"

#include "sdk/request_config.h"

namespace sdk {

base::Status SendInSpan(RequestConfig& config, const SendFunc& send) {
  return send(config.context, nullptr);
}

}  // namespace sdk
