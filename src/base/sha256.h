// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104), small and dependency-free: request signing
// needs them on every signed call, and loading the TLS library for two hashes would cost every
// command that makes no request.
#ifndef KIV_BASE_SHA256_H_
#define KIV_BASE_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::base {

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental hashing: Update any number of times, then Finish once.
class Sha256 {
 public:
  Sha256();
  void Update(std::string_view data);
  Sha256Digest Finish();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_;
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes hashed so far
};

Sha256Digest Sha256Of(std::string_view data);
Sha256Digest HmacSha256(std::string_view key, std::string_view data);

// Lower-case hexadecimal of any bytes.
std::string HexLower(std::string_view bytes);
inline std::string HexLower(const Sha256Digest& digest) {
  return HexLower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}
inline std::string_view AsBytes(const Sha256Digest& digest) {
  return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
}

}  // namespace kiv::base

#endif  // KIV_BASE_SHA256_H_
