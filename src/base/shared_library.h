// Libraries opened at run time, for what few runs need: linking them would cost every start of
// the program their loading and constructors. Failures are values, never an abort.
#ifndef KIV_BASE_SHARED_LIBRARY_H_
#define KIV_BASE_SHARED_LIBRARY_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::base {

class SharedLibrary {
 public:
  // Opens `soname` with its symbols kept out of the process's global namespace. Errors read
  // "<prefix>: cannot load <soname>: <why>"; `name` is how later errors call the library
  // ("<prefix>: <name> lacks <function>").
  static Result<SharedLibrary> Open(const char* soname, std::string_view prefix,
                                    std::string_view name);

  // The named function, or nullptr.
  void* Find(const char* function) const;

  // Points `fn` at the named function, or fails naming it.
  template <class F>
  Status Bind(const char* function, F& fn) const {
    void* symbol = Find(function);
    if (symbol == nullptr) return Fail(prefix_ + ": " + name_ + " lacks " + function);
    fn = reinterpret_cast<F>(symbol);
    return {};
  }

  // A library once opened stays open for the life of the process: what it handed out (handles,
  // functions) may outlive any caller.
 private:
  SharedLibrary(void* handle, std::string prefix, std::string name)
      : handle_(handle), prefix_(std::move(prefix)), name_(std::move(name)) {}

  void* handle_;
  std::string prefix_;
  std::string name_;
};

}  // namespace kiv::base

#endif  // KIV_BASE_SHARED_LIBRARY_H_
