/*
 * Checks SHA-256 and HMAC-SHA-256 against published test vectors, and checks that hashing a text
 * in two updates gives the same digest as hashing it at once. The one-shot function is compared
 * with known digests first, so it can serve as the reference for the incremental one.
 */
#include "kiv/base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::base {
namespace {

struct HashCase {
  std::string input;
  std::string hex;
};

TEST(Sha256Test, Fips180Vectors) {
  const HashCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Names the failing case by its size, since one input is a million letters long.
    EXPECT_EQ(HexLower(Sha256Of(c.input)), c.hex) << c.input.size();
  }
}

TEST(Sha256Test, IncrementalMatchesOneShotAcrossBlockEdges) {
  std::string text(200, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  // Blocks are 64 bytes. Splits of 63, 64 and 65 end the first update just before, at and just
  // after a block edge; 130 leaves two full blocks and 2 bytes over.
  for (size_t split : {1u, 55u, 56u, 63u, 64u, 65u, 130u}) {
    Sha256 h;
    h.Update(std::string_view(text).substr(0, split));
    h.Update(std::string_view(text).substr(split));
    EXPECT_EQ(h.Finish(), Sha256Of(text)) << split;
  }
}

struct HmacCase {
  std::string key;
  std::string data;
  std::string hex;
};

TEST(HmacSha256Test, Rfc4231Vectors) {
  // The 131-byte key is longer than a block, so HMAC hashes it down to 32 bytes first; the shorter
  // keys are padded with zeros.
  const HmacCase cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexLower(HmacSha256(c.key, c.data)), c.hex) << c.data;
}

}  // namespace
}  // namespace kiv::base
