// Verification of randomness-beacon rounds under the unchained scheme with signatures in G1
// ("bls-unchained-g1-rfc9380"): the message of round n is SHA-256 of n as 8 big-endian bytes,
// hashed to G1 under kBeaconDst, and the signature s is valid under the group key pk when
// e(s, g2) = e(H(message), pk).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"
#include "crypto/bls12_381/curve.h"
#include "crypto/bls12_381/error.h"

namespace vask::bls12_381 {

inline constexpr std::string_view kBeaconDst = "BLS_SIG_BLS12381G1_XMD:SHA-256_SSWU_RO_NUL_";

// A beacon group key: a G2 point in the prime-order subgroup, not the identity.
class BeaconPublicKey {
 public:
  // From the 96-byte compressed form.
  static Result<BeaconPublicKey, BlsError> decode(ByteSpan compressed);
  const G2Affine& point() const { return point_; }

 private:
  explicit BeaconPublicKey(const G2Affine& p) : point_(p) {}
  G2Affine point_;
};

// The signed message of an unchained round.
Hash32 beacon_round_message(std::uint64_t round);

// Verifies the 48-byte compressed signature of `round`. An error means the signature bytes are
// not a valid G1 point; false means a valid point that is not the round's signature.
Result<bool, BlsError> verify_beacon_round(const BeaconPublicKey& key, std::uint64_t round, ByteSpan signature);

}  // namespace vask::bls12_381
