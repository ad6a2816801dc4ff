// The descriptors of the programs this process starts.
#ifndef KIV_BASE_CHILD_DESCRIPTORS_H_
#define KIV_BASE_CHILD_DESCRIPTORS_H_

#include <spawn.h>

namespace kiv::base {

// Makes a child started with `actions` hold no descriptor numbered `first` or above. Not every
// descriptor of this process is close-on-exec (the transfer library's sockets are not), and a
// child must not be able to reach this process's connections. Add it after the actions that
// place the child's own descriptors below `first`.
void CloseDescriptorsInChildFrom(posix_spawn_file_actions_t* actions, int first);

}  // namespace kiv::base

#endif  // KIV_BASE_CHILD_DESCRIPTORS_H_
