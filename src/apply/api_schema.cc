/*
 * Both lookups scan the generated rows in order and return a pointer into the first match.
 */
#include "apply/api_schema.h"

namespace kiv::apply {

const ApiResource* FindApiResource(std::string_view key) {
  for (const ApiResource& resource : ApiResources()) {
    if (resource.key == key) return &resource;
  }
  return nullptr;
}

const KindOps* FindKindOps(std::string_view kind, bool bedrock) {
  for (const ApiResource& resource : ApiResources()) {
    // Rows without a get operation are passed over, as for hand-called kinds.
    if (resource.bedrock == bedrock && resource.type == kind && resource.ops.get != nullptr) {
      return &resource.ops;
    }
  }
  return nullptr;
}

}  // namespace kiv::apply
