// The builders that turn a classified declaration file into a body: a markdown body becomes
// one field of the kind (a deployment's becomes its first user message), and vaults take only
// a display name and metadata. Vault messages name keys, never values: a vault file may hold
// secrets.
#ifndef KIV_APPLY_DECLARATION_BUILD_H_
#define KIV_APPLY_DECLARATION_BUILD_H_

#include <functional>
#include <string>

#include "apply/model.h"

namespace kiv::apply {

using ProseSetter = std::function<void(Object& fields, const std::string& text)>;

// The markdown body, trimmed, goes under `field` (or through `set`); a missing `name` becomes
// the candidate's default name.
std::function<base::Result<Object>(Candidate&)> ProseBuilder(std::string field,
                                                             ProseSetter set = nullptr);
// initial_events: one "user.message" event with one "text" block.
void SetInitialEvents(Object& fields, const std::string& text);
base::Result<Object> BuildVault(Candidate& candidate);

}  // namespace kiv::apply

#endif  // KIV_APPLY_DECLARATION_BUILD_H_
