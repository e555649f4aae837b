// SHA-256 through OpenSSL's EVP interface.
#pragma once

#include "common/bytes.h"

namespace vask {

// Owns its context, so copying is deleted; update returns the object so calls chain, as sha256()
// does.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();
  Sha256& update(ByteSpan data);
  Sha256& update(std::string_view data) { return update(as_bytes(data)); }
  Hash32 finalize();

 private:
  // An EVP_MD_CTX, cast back at each use.
  void* ctx_;
};

Hash32 sha256(ByteSpan data);
inline Hash32 sha256(std::string_view data) { return sha256(as_bytes(data)); }

}  // namespace vask
