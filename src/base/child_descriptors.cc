#include "kiv/base/child_descriptors.h"

namespace kiv::base {

void CloseDescriptorsInChildFrom(posix_spawn_file_actions_t* actions, int first) {
  posix_spawn_file_actions_addclosefrom_np(actions, first);
}

}  // namespace kiv::base
