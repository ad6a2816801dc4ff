// RSA signing and secure random bytes from libcrypto, loaded with dlopen on first use: commands
// that make no request must not pay for loading the TLS library, so the process is not linked
// against it. Only the OpenSSL headers' types are used at compile time.
#ifndef KIV_SDK_CLOUD_LIBCRYPTO_H_
#define KIV_SDK_CLOUD_LIBCRYPTO_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::sdk::cloud {

// RSASSA-PKCS1-v1_5 with SHA-256 (RS256) of `data` under a PEM private key.
base::Result<std::string> SignRs256(std::string_view pem_private_key, std::string_view data);

// `n` bytes from the operating system's cryptographic random source, through libcrypto.
base::Result<std::string> SecureRandomBytes(size_t n);

// The 20-byte SHA-1 digest of `data` (for file names other tools derive that way, not security).
base::Result<std::string> Sha1(std::string_view data);

}  // namespace kiv::sdk::cloud

#endif  // KIV_SDK_CLOUD_LIBCRYPTO_H_
