#include "sdk/client.h"

#include <utility>

namespace sdk {

Client NewClient(RequestOptions options) { return Client(NewClientOptions(std::move(options))); }

}  // namespace sdk
