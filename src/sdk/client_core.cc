#include "sdk/client_core.h"

#include <utility>

namespace kiv::sdk {

Client NewClient(RequestOptions options) { return Client(NewClientOptions(std::move(options))); }

}  // namespace kiv::sdk
