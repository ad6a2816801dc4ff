// Entry points of shared libraries that the statically linked libarchive calls and few runs
// need, bound only when first called: each opens its library once and forwards to the
// library's function of the same name. Loading or linking these libraries cost every start of
// the program (the zstd library's loading more than all the rest of `kiv --version`; the
// lzma and nettle archives' constructors asked the processor for its features, which is slow
// in a virtual machine, and wrote two pages of data). Only pointers and plain values cross.
#ifndef KIV_UNPACK_ONDEMAND_ON_DEMAND_H_
#define KIV_UNPACK_ONDEMAND_ON_DEMAND_H_

namespace unpack {

// The library, opened on the first call; nullptr when it cannot be loaded.
void* OpenOnDemand(const char* soname);

// The named function of `library`, or nullptr.
void* FindOnDemand(void* library, const char* name);

// For entry points that return nothing and so cannot report a failure: says that the library
// is missing and ends the program, rather than let the caller go on with results never made.
[[noreturn]] void MissingLibrary(const char* soname);

}  // namespace unpack

// KIV_ON_DEMAND(library, result, name, (parameters), (arguments), answer without the library,
// exception specification): `library` is a function returning the library's handle.
#define KIV_ON_DEMAND(library, ret, name, params, args, missing, ...)                  \
  extern "C" ret name params __VA_ARGS__ {                                             \
    using Fn = decltype(&(name));                                                      \
    static const Fn fn = reinterpret_cast<Fn>(unpack::FindOnDemand(library(), #name)); \
    return fn != nullptr ? fn args : (missing);                                        \
  }

#endif  // KIV_UNPACK_ONDEMAND_ON_DEMAND_H_
