/*
 * Each Sha256 object owns one OpenSSL digest context, which is created and initialised on
 * construction, fed by update, read by finalize and freed on destruction; any OpenSSL failure ends
 * the process.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include "common/error.h"

namespace vask {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
    fatal("SHA-256 initialisation failed");
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

Sha256& Sha256::update(ByteSpan data) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) fatal("SHA-256 update failed");
  return *this;
}

Hash32 Sha256::finalize() {
  Hash32 out{};
  unsigned int len = 0;
  // Nothing re-initialises the context after this, so each object yields one digest.
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len) != 1 || len != 32)
    fatal("SHA-256 finalisation failed");
  return out;
}

Hash32 sha256(ByteSpan data) { return Sha256().update(data).finalize(); }

}  // namespace vask
