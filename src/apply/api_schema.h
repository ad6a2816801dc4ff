// The compiled-in description of the managed-agent API's resource objects: member paths
// ("tools[].configs[].name"), whether create bodies and responses carry them, lists, and the
// resources they refer to. Read only by the kinds' field tables.
#ifndef KIV_APPLY_API_SCHEMA_H_
#define KIV_APPLY_API_SCHEMA_H_

#include <map>
#include <string>
#include <vector>

namespace kiv::apply {

struct ApiReference {
  std::string resource;  // the referenced resource's key, "beta.agents"
  std::string type;      // the discriminator the referring object carries, or ""
  std::string id_field;  // the member holding the id, or "" for a bare id
};

struct ApiField {
  std::string path;
  bool in_create = false;
  bool in_response = false;
  bool list = false;
  std::vector<ApiReference> references;
};

struct ApiResource {
  std::string type;
  std::vector<ApiField> fields;  // by path, in byte order
};

// By resource key: "beta.agents", "beta.environments", "beta.deployments", "beta.vaults",
// "beta.memory_stores", "beta.skills", "beta.bedrock.agents", "beta.bedrock.memory_stores".
const std::map<std::string, ApiResource>& ApiSchemaTable();

}  // namespace kiv::apply

#endif  // KIV_APPLY_API_SCHEMA_H_
