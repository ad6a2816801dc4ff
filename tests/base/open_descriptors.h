// How many descriptors the test program has open, for tests that check a failure path closes
// what it opened.
#ifndef KIV_TESTS_BASE_OPEN_DESCRIPTORS_H_
#define KIV_TESTS_BASE_OPEN_DESCRIPTORS_H_

#include <dirent.h>

namespace kiv::testing {

inline int OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (::readdir(dir) != nullptr) ++n;
  ::closedir(dir);
  return n;
}

}  // namespace kiv::testing

#endif  // KIV_TESTS_BASE_OPEN_DESCRIPTORS_H_
