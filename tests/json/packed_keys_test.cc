#include "kiv/json/packed_keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/json/packed_layout.h"

namespace {

// Keys stay found as the table grows past its first sizes, the empty key among them, and keys
// never added stay apart however alike.
TEST(PackedKeys, FindsEveryKeyAddedAndNoOther) {
  std::string bytes;
  kiv::json::PackedKeys keys;
  const int count = 5000;
  for (int i = 0; i < count; ++i) {
    std::string key = i == 0 ? "" : "k" + std::to_string(i);
    auto spot = keys.Find(bytes, key);
    ASSERT_TRUE(spot) << key;
    auto at = static_cast<uint32_t>(bytes.size());
    kiv::json::packed_layout::PutKey(bytes, key);
    keys.Add(bytes, at, *spot);
  }
  for (int i = 0; i < count; ++i) {
    std::string key = i == 0 ? "" : "k" + std::to_string(i);
    EXPECT_FALSE(keys.Find(bytes, key)) << key;
    EXPECT_TRUE(keys.Find(bytes, key + "x")) << key;
  }
}

// Keys chosen to share the low bits of std::hash, where the table once took its slots from,
// all met in one slot and each probed every key before it. They cost what other keys cost now.
TEST(PackedKeys, KeysAimedAtOneSlotOfAFixedHashAreNotProbedAll) {
  const size_t count = 1000;  // in a table of 2048 slots at the end
  std::vector<std::string> aimed, ordinary;
  for (uint64_t i = 0; aimed.size() < count; ++i) {
    std::string key = "k" + std::to_string(i);
    if ((std::hash<std::string_view>()(key) & 2047) == 0) aimed.push_back(key);
  }
  for (size_t i = 0; i < count; ++i) ordinary.push_back("k" + std::to_string(i));
  auto probes = [](const std::vector<std::string>& keys) {
    std::string bytes;
    kiv::json::PackedKeys table;
    for (const std::string& key : keys) {
      auto spot = table.Find(bytes, key);
      EXPECT_TRUE(spot) << key;
      auto at = static_cast<uint32_t>(bytes.size());
      kiv::json::packed_layout::PutKey(bytes, key);
      if (spot) table.Add(bytes, at, *spot);
    }
    return table.probes();
  };
  size_t usual = probes(ordinary);
  EXPECT_LE(usual, 10 * count);
  EXPECT_LE(probes(aimed), 3 * usual);
}

}  // namespace
