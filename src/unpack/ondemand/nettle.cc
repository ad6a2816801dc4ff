// The nettle functions that libarchive calls, bound to the system's libnettle when an archive
// needs one (see on_demand.h): the hashes and ciphers of encrypted zip members, which readers
// refuse before their data is read. They return nothing, so should one be reached without the
// library the program stops rather than go on with what they never computed.
#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha1.h>

#include "unpack/ondemand/on_demand.h"

namespace {

constexpr char kSoname[] = "libnettle.so.8";

}  // namespace

#define FORWARD(name, params, args) \
  KIV_ON_DEMAND(kSoname, void, name, params, args, ::kiv::unpack::MissingLibrary(kSoname))

FORWARD(nettle_aes128_set_encrypt_key, (struct aes128_ctx * ctx, const uint8_t* key), (ctx, key))
FORWARD(nettle_aes192_set_encrypt_key, (struct aes192_ctx * ctx, const uint8_t* key), (ctx, key))
FORWARD(nettle_aes256_set_encrypt_key, (struct aes256_ctx * ctx, const uint8_t* key), (ctx, key))
FORWARD(nettle_aes128_encrypt,
        (const struct aes128_ctx* ctx, size_t length, uint8_t* dst, const uint8_t* src),
        (ctx, length, dst, src))
FORWARD(nettle_aes192_encrypt,
        (const struct aes192_ctx* ctx, size_t length, uint8_t* dst, const uint8_t* src),
        (ctx, length, dst, src))
FORWARD(nettle_aes256_encrypt,
        (const struct aes256_ctx* ctx, size_t length, uint8_t* dst, const uint8_t* src),
        (ctx, length, dst, src))
FORWARD(nettle_hmac_sha1_set_key,
        (struct hmac_sha1_ctx * ctx, size_t key_length, const uint8_t* key), (ctx, key_length, key))
FORWARD(nettle_hmac_sha1_update, (struct hmac_sha1_ctx * ctx, size_t length, const uint8_t* data),
        (ctx, length, data))
FORWARD(nettle_hmac_sha1_digest, (struct hmac_sha1_ctx * ctx, size_t length, uint8_t* digest),
        (ctx, length, digest))
FORWARD(nettle_pbkdf2_hmac_sha1,
        (size_t key_length, const uint8_t* key, unsigned iterations, size_t salt_length,
         const uint8_t* salt, size_t length, uint8_t* dst),
        (key_length, key, iterations, salt_length, salt, length, dst))
FORWARD(nettle_sha1_init, (struct sha1_ctx * ctx), (ctx))
FORWARD(nettle_sha1_update, (struct sha1_ctx * ctx, size_t length, const uint8_t* data),
        (ctx, length, data))
FORWARD(nettle_sha1_digest, (struct sha1_ctx * ctx, size_t length, uint8_t* digest),
        (ctx, length, digest))

#undef FORWARD
