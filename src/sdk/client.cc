#include <utility>

#include "sdk/client_core.h"

namespace sdk {

Client NewClient(RequestOptions options) { return Client(NewClientOptions(std::move(options))); }

}  // namespace sdk
