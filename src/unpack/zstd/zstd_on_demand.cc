// The zstd functions that the statically linked libarchive calls, bound to the system's libzstd
// only when an archive needs one. Debian ships libzstd only as a shared library, and loading it
// with every run of the program cost more than all the rest of `kiv --version`; it is needed
// only for a zip member compressed with zstd. Each entry point opens the library on first use
// and forwards to its function of the same name. Only pointers and sizes cross, so the library's
// types are opaque here.
#include <dlfcn.h>

#include <cstddef>

namespace {

void* Library() {
  static void* const lib = dlopen("libzstd.so.1", RTLD_NOW | RTLD_LOCAL);
  return lib;
}

template <class Fn>
Fn Find(const char* name) {
  void* lib = Library();
  return lib != nullptr ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
}

// What an entry point answers when libzstd cannot be loaded: no stream can be made, every
// result is an error, and the error's name says why.
constexpr size_t kFailed = static_cast<size_t>(-1);
constexpr size_t kStreamBufferSize = 1 << 17;
const char kNotLoaded[] = "libzstd.so.1 cannot be loaded";

}  // namespace

// FORWARD(result, name, (parameters), (arguments), answer when libzstd is missing)
#define FORWARD(ret, name, params, args, missing) \
  extern "C" ret name params {                    \
    using Fn = decltype(&(name));                 \
    static const Fn fn = Find<Fn>(#name);         \
    return fn != nullptr ? fn args : (missing);   \
  }

// Decompression streams (zip members, zstd filters).
FORWARD(void*, ZSTD_createDStream, (), (), nullptr)
FORWARD(size_t, ZSTD_freeDStream, (void* zds), (zds), 0)
FORWARD(size_t, ZSTD_initDStream, (void* zds), (zds), kFailed)
FORWARD(size_t, ZSTD_decompressStream, (void* zds, void* out, void* in), (zds, out, in), kFailed)
FORWARD(size_t, ZSTD_DStreamOutSize, (), (), kStreamBufferSize)
// Compression streams (libarchive's writers).
FORWARD(void*, ZSTD_createCStream, (), (), nullptr)
FORWARD(size_t, ZSTD_freeCStream, (void* zcs), (zcs), 0)
FORWARD(size_t, ZSTD_initCStream, (void* zcs, int level), (zcs, level), kFailed)
FORWARD(size_t, ZSTD_CCtx_setParameter, (void* cctx, int param, int value), (cctx, param, value),
        kFailed)
FORWARD(size_t, ZSTD_compressStream, (void* zcs, void* out, void* in), (zcs, out, in), kFailed)
FORWARD(size_t, ZSTD_endStream, (void* zcs, void* out), (zcs, out), kFailed)
FORWARD(size_t, ZSTD_CStreamOutSize, (), (), kStreamBufferSize)
FORWARD(int, ZSTD_maxCLevel, (), (), 0)
FORWARD(int, ZSTD_minCLevel, (), (), 0)
// Results and versions.
FORWARD(unsigned, ZSTD_isError, (size_t code), (code), 1)
FORWARD(const char*, ZSTD_getErrorName, (size_t code), (code), kNotLoaded)
FORWARD(unsigned, ZSTD_versionNumber, (), (), 0)

#undef FORWARD
