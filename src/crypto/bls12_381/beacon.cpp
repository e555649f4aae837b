/*
 * Implements the beacon checks declared alongside it. Key decoding refuses the identity point. A
 * round is verified by rebuilding its message, hashing it to G1 and testing one pairing product of
 * two pairs.
 */
#include "crypto/bls12_381/beacon.h"

#include <utility>

#include "common/sha256.h"
#include "crypto/bls12_381/encoding.h"
#include "crypto/bls12_381/hash_to_curve.h"
#include "crypto/bls12_381/pairing.h"

namespace vask::bls12_381 {

Result<BeaconPublicKey, BlsError> BeaconPublicKey::decode(ByteSpan compressed) {
  const G2Affine point = VASK_TRY(decode_g2(compressed));
  if (point.infinity) return Err{BlsError::make(BlsErrorKind::IdentityPublicKey)};
  return BeaconPublicKey(point);
}

Hash32 beacon_round_message(std::uint64_t round) {
  std::uint8_t be[8];
  store_be<std::uint64_t>(be, round);
  return sha256(ByteSpan(be, 8));
}

Result<bool, BlsError> verify_beacon_round(const BeaconPublicKey& key, std::uint64_t round, ByteSpan signature) {
  const G1Affine sig = VASK_TRY(decode_g1(signature));
  // An identity signature decodes without error but is reported as not matching, so it never
  // reaches the pairing.
  if (sig.infinity) return false;
  const Hash32 message = beacon_round_message(round);
  const G1Affine h = VASK_TRY(hash_to_g1(message, as_bytes(kBeaconDst)));
  // e(s, g2) = e(H, pk)  <=>  e(s, -g2) e(H, pk) = 1
  const std::pair<G1Affine, G2Affine> pairs[2] = {{sig, -g2_generator()}, {h, key.point()}};
  return pairing_product_is_one(pairs);
}

}  // namespace vask::bls12_381
