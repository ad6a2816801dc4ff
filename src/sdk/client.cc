/*
 * Builds a Client over the option list that NewClientOptions puts together.
 */
#include <utility>

#include "sdk/client_core.h"

namespace kiv::sdk {

Client NewClient(RequestOptions options) { return Client(NewClientOptions(std::move(options))); }

}  // namespace kiv::sdk
