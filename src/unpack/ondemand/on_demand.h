// Entry points of shared libraries that the statically linked libarchive calls and few runs
// need, bound only when first called: each finds the library's function of the same name and
// forwards to it. Loading or linking these libraries cost every start of the program (the zstd
// library's loading more than all the rest of `kiv --version`; the lzma and nettle archives'
// constructors asked the processor for its features, which is slow in a virtual machine, and
// wrote two pages of data). Only pointers and plain values cross.
#ifndef KIV_UNPACK_ONDEMAND_ON_DEMAND_H_
#define KIV_UNPACK_ONDEMAND_ON_DEMAND_H_

namespace kiv::unpack {

// The named function of the library, or nullptr when either cannot be found. Each entry point
// asks on its first call; opening a library already open only counts it once more.
void* FindOnDemand(const char* soname, const char* name);

// For entry points that return nothing and so cannot report a failure: says that the library
// is missing and ends the program, rather than let the caller go on with results never made.
// Only nettle's need it, and readers refuse encrypted members before any of them is called.
[[noreturn]] void MissingLibrary(const char* soname);

}  // namespace kiv::unpack

// KIV_ON_DEMAND(library's file name, result, name, (parameters), (arguments), answer without
// the library, and `noexcept` where the library's header declares it).
#define KIV_ON_DEMAND(soname, ret, name, params, args, missing, ...)                       \
  extern "C" ret name params __VA_ARGS__ {                                                 \
    using Fn = decltype(&(name));                                                          \
    static const Fn fn = reinterpret_cast<Fn>(::kiv::unpack::FindOnDemand(soname, #name)); \
    return fn != nullptr ? fn args : (missing);                                            \
  }

#endif  // KIV_UNPACK_ONDEMAND_ON_DEMAND_H_
