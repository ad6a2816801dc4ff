// A hash of bytes that no input can aim: SipHash-1-3 under a key drawn once per process. A table
// that takes its slots from it gives keys chosen to share a slot, or a whole hash, of some fixed
// hash no more collisions than any other keys.
#ifndef KIV_BASE_KEYED_HASH_H_
#define KIV_BASE_KEYED_HASH_H_

#include <cstdint>
#include <string_view>

namespace kiv::base {

struct HashKey {
  uint64_t k0, k1;
};

// SipHash-1-3 of `bytes` under `key`.
uint64_t SipHash13(HashKey key, std::string_view bytes);

// SipHash-1-3 of `bytes` under this process's key, drawn from the system's random source on
// the first call.
uint64_t KeyedHash(std::string_view bytes);

}  // namespace kiv::base

#endif  // KIV_BASE_KEYED_HASH_H_
