// Prints `count` keys, one a line, whose std::hash<std::string_view> has its low `bits` bits
// zero (bench/aimed_keys.h), for bench/colliding_keys.py.
//
//     aimed_keys COUNT BITS
#include "aimed_keys.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: aimed_keys COUNT BITS\n");
    return 2;
  }
  auto count = static_cast<size_t>(std::atol(argv[1]));
  for (const std::string& key : kiv::bench::AimedKeys(count, std::atoi(argv[2]))) {
    std::printf("%s\n", key.c_str());
  }
  return 0;
}
