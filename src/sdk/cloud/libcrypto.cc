/*
 * Signs, hashes and draws random bytes through function pointers looked up in libcrypto at run
 * time. Each public function first calls LoadCrypto, which opens the library and fills the shared
 * CryptoApi table on the first call and hands out the same table afterwards. A failed load is kept
 * as well, so later calls report the same error without another attempt.
 */
#include "kiv/sdk/cloud/libcrypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <mutex>

#include <kiv/base/shared_library.h>

namespace kiv::sdk::cloud {
namespace {

// The members take their signatures from the OpenSSL 3 functions that Load binds to them by name.
// A pointer type that differs from the real function would make the call through it undefined, so
// both must change together.
struct CryptoApi {
  BIO* (*bio_new_mem_buf)(const void*, int);
  int (*bio_free)(BIO*);
  EVP_PKEY* (*pem_read_bio_private_key)(BIO*, EVP_PKEY**, pem_password_cb*, void*);
  void (*evp_pkey_free)(EVP_PKEY*);
  EVP_MD_CTX* (*evp_md_ctx_new)();
  void (*evp_md_ctx_free)(EVP_MD_CTX*);
  const EVP_MD* (*evp_sha256)();
  int (*evp_digest_sign_init)(EVP_MD_CTX*, EVP_PKEY_CTX**, const EVP_MD*, ENGINE*, EVP_PKEY*);
  int (*evp_digest_sign)(EVP_MD_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);
  int (*rand_bytes)(unsigned char*, int);
  unsigned char* (*sha1)(const unsigned char*, size_t, unsigned char*);
};

// An empty `error` means that every pointer in `api` was bound; otherwise the table may be partly
// filled and must not be used.
struct Loaded {
  CryptoApi api{};
  std::string error;
};

Loaded Load() {
  Loaded out;
  auto lib = base::SharedLibrary::Open("libcrypto.so.3", "crypto", "libcrypto");
  if (!lib) {
    out.error = lib.error().message();
    return out;
  }
  CryptoApi& a = out.api;
  // Every function is looked up; the first that is missing is named.
  for (const base::Status& s :
       {lib->Bind("BIO_new_mem_buf", a.bio_new_mem_buf), lib->Bind("BIO_free", a.bio_free),
        lib->Bind("PEM_read_bio_PrivateKey", a.pem_read_bio_private_key),
        lib->Bind("EVP_PKEY_free", a.evp_pkey_free), lib->Bind("EVP_MD_CTX_new", a.evp_md_ctx_new),
        lib->Bind("EVP_MD_CTX_free", a.evp_md_ctx_free), lib->Bind("EVP_sha256", a.evp_sha256),
        lib->Bind("EVP_DigestSignInit", a.evp_digest_sign_init),
        lib->Bind("EVP_DigestSign", a.evp_digest_sign), lib->Bind("RAND_bytes", a.rand_bytes),
        lib->Bind("SHA1", a.sha1)}) {
    if (!s) {
      out.error = s.error().message();
      return out;
    }
  }
  // Stays loaded for the life of the process.
  return out;
}

base::Result<const CryptoApi*> LoadCrypto() {
  static const Loaded* loaded = nullptr;
  static std::once_flag once;
  // call_once makes concurrent first callers wait for a single Load. The result is never deleted,
  // so the returned pointer stays valid even while static objects are destroyed at exit.
  std::call_once(once, [] { loaded = new Loaded(Load()); });
  if (!loaded->error.empty()) return base::Fail(loaded->error);
  return &loaded->api;
}

}  // namespace

base::Result<std::string> SignRs256(std::string_view pem, std::string_view data) {
  KIV_ASSIGN_OR_RETURN(auto api, LoadCrypto());
  const CryptoApi& c = *api;
  // The memory BIO reads `pem` in place without copying it, so the text has to outlive the BIO.
  BIO* bio = c.bio_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return base::Fail("crypto: cannot read the private key");
  EVP_PKEY* key = c.pem_read_bio_private_key(bio, nullptr, nullptr, nullptr);
  // The parsed key does not depend on the BIO, which is freed here before the null check so that
  // both outcomes release it.
  c.bio_free(bio);
  if (key == nullptr) return base::Fail("crypto: the private key is not a PEM private key");
  EVP_MD_CTX* md = c.evp_md_ctx_new();
  std::string signature;
  // No padding is set: OpenSSL's default for an RSA key is PKCS#1 v1.5, the one RS256 calls for.
  bool ok = md != nullptr && c.evp_digest_sign_init(md, nullptr, c.evp_sha256(), nullptr, key) == 1;
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // With a null output buffer the call signs nothing and only reports the largest size the
  // signature can have, 256 bytes for a 2048-bit RSA key.
  ok = ok && c.evp_digest_sign(md, nullptr, &len, in, data.size()) == 1;
  if (ok) {
    signature.resize(len);
    ok = c.evp_digest_sign(md, reinterpret_cast<unsigned char*>(signature.data()), &len, in,
                           data.size()) == 1;
    // The second call stores the length it really wrote in `len`, so the string is cut to that.
    signature.resize(len);
  }
  // From the parsed key onwards failures only clear `ok`, so that every path comes through these
  // two releases.
  if (md != nullptr) c.evp_md_ctx_free(md);
  c.evp_pkey_free(key);
  if (!ok) return base::Fail("crypto: RS256 signing failed");
  return signature;
}

base::Result<std::string> SecureRandomBytes(size_t n) {
  KIV_ASSIGN_OR_RETURN(auto api, LoadCrypto());
  std::string out(n, '\0');
  if (api->rand_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return base::Fail("crypto: no random bytes available");
  }
  return out;
}

base::Result<std::string> Sha1(std::string_view data) {
  KIV_ASSIGN_OR_RETURN(auto api, LoadCrypto());
  // A SHA-1 digest is always 20 bytes, and the library writes them straight into the string as raw
  // bytes, not hex.
  std::string out(20, '\0');
  api->sha1(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
            reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace kiv::sdk::cloud
