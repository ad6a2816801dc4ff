// The zstd functions that libarchive calls, bound to the system's libzstd when an archive needs
// one (see on_demand.h): Debian ships libzstd only as a shared library, and it is needed only
// for a zip member compressed with zstd. The library's types are opaque here.
#include <cstddef>

#include "unpack/ondemand/on_demand.h"

namespace {

// What an entry point answers when libzstd cannot be loaded: no stream can be made, every
// result is an error, and the error's name says why.
constexpr size_t kFailed = static_cast<size_t>(-1);
constexpr size_t kStreamBufferSize = 1 << 17;
const char kNotLoaded[] = "libzstd.so.1 cannot be loaded";

}  // namespace

#define FORWARD(ret, name, params, args, missing) \
  KIV_ON_DEMAND("libzstd.so.1", ret, name, params, args, missing)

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
