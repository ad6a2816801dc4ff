// The liblzma functions that libarchive calls, bound to the system's liblzma when an archive
// needs one (see on_demand.h): zip members compressed with lzma or xz.
#include <lzma.h>

#include "unpack/ondemand/on_demand.h"

// Without the library no decoder can be made and every call fails, as it would without memory.
#define FORWARD(ret, name, params, args, missing) \
  KIV_ON_DEMAND("liblzma.so.5", ret, name, params, args, missing, noexcept)

FORWARD(lzma_ret, lzma_alone_decoder, (lzma_stream * strm, uint64_t memlimit), (strm, memlimit),
        LZMA_MEM_ERROR)
FORWARD(lzma_ret, lzma_raw_decoder, (lzma_stream * strm, const lzma_filter* filters),
        (strm, filters), LZMA_MEM_ERROR)
FORWARD(lzma_ret, lzma_stream_decoder, (lzma_stream * strm, uint64_t memlimit, uint32_t flags),
        (strm, memlimit, flags), LZMA_MEM_ERROR)
FORWARD(lzma_ret, lzma_properties_decode,
        (lzma_filter * filter, const lzma_allocator* allocator, const uint8_t* props,
         size_t props_size),
        (filter, allocator, props, props_size), LZMA_MEM_ERROR)
FORWARD(lzma_ret, lzma_code, (lzma_stream * strm, lzma_action action), (strm, action),
        LZMA_PROG_ERROR)
FORWARD(void, lzma_end, (lzma_stream * strm), (strm), void())
FORWARD(uint64_t, lzma_memusage, (const lzma_stream* strm), (strm), 0)
// A check sum that matches nothing, so that no member passes as intact.
FORWARD(uint32_t, lzma_crc32, (const uint8_t* buf, size_t size, uint32_t crc), (buf, size, crc),
        ~crc)

#undef FORWARD
