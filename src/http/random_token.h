// Unguessable tokens for addresses and headers: random bytes as unpadded base64url.
#ifndef KIV_HTTP_RANDOM_TOKEN_H_
#define KIV_HTTP_RANDOM_TOKEN_H_

#include <cstddef>
#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::http {

// `n` bytes from the system's random source as unpadded base64url (A-Z a-z 0-9 - _).
base::Result<std::string> RandomURLSafeString(size_t n);
std::string Base64URL(std::string_view bytes);

}  // namespace kiv::http

#endif  // KIV_HTTP_RANDOM_TOKEN_H_
