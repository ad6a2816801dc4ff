// Keys "k" and nine digits: ordinary ones counted from zero, and aimed ones, whose
// std::hash<std::string_view> has its low `bits` bits zero, so that in a table taking its slots
// from those bits they all meet in one slot.
#ifndef KIV_BENCH_AIMED_KEYS_H_
#define KIV_BENCH_AIMED_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::bench {

inline std::vector<std::string> OrdinaryKeys(size_t count) {
  std::vector<std::string> keys;
  char key[32];
  for (size_t i = 0; i < count; ++i) {
    (void)std::snprintf(key, sizeof key, "k%09zu", i);
    keys.emplace_back(key);
  }
  return keys;
}

// Some 2^bits tries a key, and fewer than 10^9 keys tried in all.
inline std::vector<std::string> AimedKeys(size_t count, int bits) {
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  std::vector<std::string> keys;
  std::string key = "k000000000";
  while (keys.size() < count) {
    if ((std::hash<std::string_view>()(key) & mask) == 0) keys.push_back(key);
    // The next number, counted in place.
    size_t i = key.size() - 1;
    while (key[i] == '9') key[i--] = '0';
    if (i == 0) break;  // past nine digits
    ++key[i];
  }
  return keys;
}

}  // namespace kiv::bench

#endif  // KIV_BENCH_AIMED_KEYS_H_
