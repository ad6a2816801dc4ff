/*
 * Computes SipHash over a byte string in a state of four 64-bit words. SipHash13 feeds the message
 * in as little-endian words of eight bytes, then mixes three more rounds and folds the state to
 * one word. KeyedHash calls it with a key shared by the whole process.
 */
#include "kiv/base/keyed_hash.h"

#include <bit>
#include <cstring>

#include <kiv/base/staged_file.h>

namespace kiv::base {
namespace {

struct SipState {
  uint64_t v0, v1, v2, v3;

  void Round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // One compression round for each word of the message.
  void Absorb(uint64_t m) {
    v3 ^= m;
    Round();
    v0 ^= m;
  }
};

// Little-endian, whatever the machine's order, so that a key gives the same hash everywhere.
uint64_t LoadLittle(const char* p, size_t n) {
  uint64_t word = 0;
  // The step through unsigned char keeps a byte of 0x80 or more from sign-extending over the
  // higher ones; n may be at most 8.
  for (size_t i = 0; i < n; ++i) word |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return word;
}

}  // namespace

uint64_t SipHash13(HashKey key, std::string_view bytes) {
  SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
             key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  const size_t whole = bytes.size() / 8 * 8;
  for (size_t at = 0; at < whole; at += 8) {
    uint64_t word;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&word, bytes.data() + at, 8);
    } else {
      word = LoadLittle(bytes.data() + at, 8);
    }
    s.Absorb(word);
  }
  // Absorbed even when no bytes are left over. For 11 bytes, the last three fill bits 0 to 23 and
  // the length 11 sits in bits 56 to 63.
  s.Absorb(LoadLittle(bytes.data() + whole, bytes.size() - whole) |
           (uint64_t{bytes.size() & 0xff} << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t KeyedHash(std::string_view bytes) {
  // Initialised once even when threads race to the first call; hashes differ between runs, so they
  // must not be stored.
  static const HashKey key{RandomBits(), RandomBits()};
  return SipHash13(key, bytes);
}

}  // namespace kiv::base
