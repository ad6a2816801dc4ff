/*
 * Looks up a named function of a shared library for the entry points that forward to it, and ends
 * the process with a message on standard error where an entry point has no failure to return.
 */
#include "unpack/ondemand/on_demand.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <kiv/base/shared_library.h>

namespace kiv::unpack {

void* FindOnDemand(const char* soname, const char* name) {
  auto library = base::SharedLibrary::Open(soname, "unpack", soname);
  return library ? library->Find(name) : nullptr;
}

void MissingLibrary(const char* soname) {
  // sizeof counts the terminating null, so each write leaves one byte off.
  constexpr char kPrefix[] = "kiv: cannot load ";
  constexpr char kSuffix[] = ", which this archive needs\n";
  (void)!write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
  (void)!write(STDERR_FILENO, soname, std::strlen(soname));
  (void)!write(STDERR_FILENO, kSuffix, sizeof kSuffix - 1);
  std::abort();
}

}  // namespace kiv::unpack
