/*
 * Wraps dlopen and dlsym, turning a failed load into an error value.
 */
#include "kiv/base/shared_library.h"

#include <dlfcn.h>

namespace kiv::base {

Result<SharedLibrary> SharedLibrary::Open(const char* soname, std::string_view prefix,
                                          std::string_view name) {
  // RTLD_NOW makes unresolved functions fail here rather than at their first call.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading the message clears it, so dlerror is called once and its result kept.
    const char* why = dlerror();
    return Fail(std::string(prefix) + ": cannot load " + soname + ": " +
                (why != nullptr ? why : "unknown error"));
  }
  return SharedLibrary(handle, std::string(prefix), std::string(name));
}

void* SharedLibrary::Find(const char* function) const { return dlsym(handle_, function); }

}  // namespace kiv::base
