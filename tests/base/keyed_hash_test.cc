#include "kiv/base/keyed_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::base {
namespace {

// SipHash-1-3's values, as Python's hash of bytes gives them: under the zero key with
// PYTHONHASHSEED=0, and under the key PYTHONHASHSEED=1 derives. Messages of 0x00, 0x01, ...
// cross the edges of the 8-byte words.
TEST(KeyedHashTest, GivesSipHash13) {
  std::string counting;
  for (int i = 0; i < 63; ++i) counting += static_cast<char>(i);
  const HashKey zero{0, 0}, seeded{0xaed66ce184be2329ULL, 0xebe9bbf1f1499052ULL};
  struct Case {
    HashKey key;
    std::string message;
    uint64_t hash;
  };
  const Case cases[] = {
      {zero, "abc", 0xc03bc3a0042630f2ULL},
      {zero, counting.substr(0, 7), 0x2f098ab0c751325aULL},
      {zero, counting.substr(0, 8), 0xead411e67ebe2eeaULL},
      {zero, counting.substr(0, 63), 0x385d3e39e5f37359ULL},
      {seeded, "a", 0xd6300bc9f7cc0e73ULL},
      {seeded, counting.substr(0, 15), 0xfa87985f39e97a53ULL},
      {seeded, counting.substr(0, 16), 0x12e9d283f9f37002ULL},
      {seeded, "k0000001", 0x0c5c96d4b8133416ULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SipHash13(c.key, c.message), c.hash) << c.message.size();
  }
}

}  // namespace
}  // namespace kiv::base
