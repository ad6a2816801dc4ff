// Prints `count` keys, one a line, whose std::hash<std::string_view> has its low `bits` bits
// zero (bench/aimed_keys.h), for bench/colliding_keys.py.
//
//     aimed_keys COUNT BITS
#include "aimed_keys.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

template <class T>
bool ReadNumber(const char* text, T* value) {
  const char* end = text + std::strlen(text);
  auto [stop, error] = std::from_chars(text, end, *value);
  return error == std::errc() && stop == end;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 0;
  int bits = 0;
  if (argc != 3 || !ReadNumber(argv[1], &count) || !ReadNumber(argv[2], &bits)) {
    (void)std::fprintf(stderr, "usage: aimed_keys COUNT BITS\n");
    return 2;
  }
  for (const std::string& key : kiv::bench::AimedKeys(count, bits)) {
    std::printf("%s\n", key.c_str());
  }
  return 0;
}
