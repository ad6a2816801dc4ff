// The six kinds of the first-party managed-agent API as the engine sees them: identity rules,
// field rules (hand tables merged with the API schema), the builders that turn a declaration
// file into a body, and the file schema that tells which kind a file or folder declares.
#ifndef KIV_APPLY_KINDS_H_
#define KIV_APPLY_KINDS_H_

#include <memory>
#include <string>
#include <vector>

#include "apply/model.h"

namespace kiv::apply {

// The registry over the first-party schema, kinds in the order skill, environment,
// memory_store, vault, agent, deployment.
Registry FirstPartyRegistry();

// The Amazon Bedrock registry: memory_store and agent only, over BedrockSchema.
Registry BedrockRegistry();

// Adds the API schema entry's rules (computed, write-only, references) to `fields`.
Fields FromAPI(const std::string& resource_key, Fields fields);

// Stamps read from a service copy.
std::string UpdatedAt(const Object& copy);
std::string AgentVersion(const Object& copy);
std::string SkillVersion(const Object& copy);

// The first-party file schema: kinds by `type:`, by folder name and by file name; skill folders.
class FirstPartySchema : public Schema {
 public:
  base::Result<Kind> Classify(Candidate& candidate, bool scanning) const override;
  std::pair<Kind, bool> IsResourceDir(const std::string& folder) const override;
  base::Result<DirResource> LoadDir(const std::string& folder) const override;
  std::string LockfileName() const override { return "vorune-lock.json"; }
  std::optional<std::string> ResourceDirOf(const std::string& path) const override;
};

// The first-party schema that refuses the kinds Amazon Bedrock does not have.
class BedrockSchema : public FirstPartySchema {
 public:
  base::Result<Kind> Classify(Candidate& candidate, bool scanning) const override;
  base::Result<DirResource> LoadDir(const std::string& folder) const override;
};

// "<path>: this is a <kind>, which Amazon Bedrock doesn't have; ..."
base::Error NotOnBedrock(const std::string& path, const Kind& kind);

// The keys of a vault declaration besides display_name and metadata, sorted.
std::vector<std::string> UnknownVaultKeys(const Candidate& candidate);

}  // namespace kiv::apply

#endif  // KIV_APPLY_KINDS_H_
