/*
 * Carries a Lease in a context as a shared const value; readers get their own copy.
 */
#include "kiv/base/work_lease.h"

#include <memory>
#include <utility>

namespace kiv::base::worklease {
namespace {

// The address is the key; the value 0 is never read.
const char kLeaseKey = 0;

}  // namespace

Context NewContext(const Context& ctx, Lease lease) {
  return ctx.WithValue(&kLeaseKey, std::make_shared<const Lease>(std::move(lease)));
}

std::optional<Lease> FromContext(const Context& ctx) {
  auto value = std::static_pointer_cast<const Lease>(ctx.Value(&kLeaseKey));
  if (value == nullptr) return std::nullopt;
  return *value;
}

}  // namespace kiv::base::worklease
