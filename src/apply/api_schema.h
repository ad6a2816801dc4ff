// The managed-agent API's resource objects as declaration files see them: member paths
// ("tools[].configs[].name"), whether create bodies and responses carry them, lists, the
// resources they refer to, and the operations that each kind is called through. The rows are
// generated from the API description; KindFields and the service client read them.
#ifndef KIV_APPLY_API_SCHEMA_H_
#define KIV_APPLY_API_SCHEMA_H_

#include <span>
#include <string_view>

#include <kiv/api/op_spec.h>

namespace kiv::apply {

struct ApiReference {
  std::string_view resource;  // the referenced resource's key, "beta.agents"
  std::string_view type;      // the discriminator the referring object carries, or ""
  std::string_view id_field;  // the member holding the id, or "" for a bare id
};

struct ApiField {
  std::string_view path;
  bool in_create = false;
  bool in_response = false;
  bool list = false;
  std::span<const ApiReference> references;
};

// The four operations of one kind; a kind whose calls are written by hand (skills) has none.
struct KindOps {
  const api::OpSpec* get = nullptr;
  const api::OpSpec* create = nullptr;
  const api::OpSpec* update = nullptr;
  const api::OpSpec* destroy = nullptr;
};

struct ApiResource {
  std::string_view key;              // "beta.agents"
  std::string_view type;             // the kind, "agent"
  bool bedrock = false;              // served through Amazon Bedrock
  std::span<const ApiField> fields;  // by path, in byte order
  KindOps ops;
};

// Every resource: "beta.agents", "beta.environments", "beta.deployments", "beta.vaults",
// "beta.memory_stores", "beta.skills", "beta.bedrock.agents", "beta.bedrock.memory_stores".
std::span<const ApiResource> ApiResources();

// The resource of that key, or nullptr.
const ApiResource* FindApiResource(std::string_view key);

// The operations of `kind` on Amazon Bedrock or the first-party API; nullptr when that side has
// no such kind or calls it by hand.
const KindOps* FindKindOps(std::string_view kind, bool bedrock);

}  // namespace kiv::apply

#endif  // KIV_APPLY_API_SCHEMA_H_
