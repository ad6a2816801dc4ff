/*
 * Builds a Client over the list NewClientOptions makes, from the process's environment or a given
 * one.
 */
#include "kiv/sdk/client_core.h"

#include <utility>

namespace kiv::sdk {

Client NewClient(RequestOptions options) { return Client(NewClientOptions(std::move(options))); }

Client NewClient(RequestOptions options, const base::Environment& env) {
  return Client(NewClientOptions(std::move(options), env));
}

}  // namespace kiv::sdk
