/*
 * Host forms of the leaf sponge, the compression and the tree commitment, each running the
 * header-inline code over the host table POSEIDON2_CONSTANTS.
 */
#include "field/poseidon2_hash.h"

namespace vask::field {

Poseidon2Digest leaf_hash(std::span<const kb31_t> values) {
  LeafSponge sponge = LeafSponge::start();
  for (kb31_t v : values) sponge.absorb(v, POSEIDON2_CONSTANTS);
  return sponge.finish(POSEIDON2_CONSTANTS);
}

Poseidon2Digest poseidon2_compress(const Poseidon2Digest& left, const Poseidon2Digest& right) {
  return poseidon2_compress(left, right, POSEIDON2_CONSTANTS);
}

std::optional<Poseidon2Digest> merkle_commitment(const Poseidon2Digest& root, std::uint64_t log_height,
                                                 std::uint64_t width) {
  // The shape values must be below p, or from_canonical and the narrowing casts would not encode
  // them; a shape such as log_height 20 and width 4 passes and is hashed as the two-value leaf
  // [20, 4].
  if (log_height >= KB31_MODULUS || width >= KB31_MODULUS) return std::nullopt;
  const kb31_t shape[2] = {kb31_t::from_canonical(static_cast<std::uint32_t>(log_height)),
                           kb31_t::from_canonical(static_cast<std::uint32_t>(width))};
  return poseidon2_compress(root, leaf_hash(shape));
}

}  // namespace vask::field
