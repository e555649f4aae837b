// The V4 opening-reduction encoding: one bank's opening reduction, "VSV4BF01".
//
// Layout: the 8-byte magic, u32 codec version 1, u32 claim count, then the body with no counts
// and no length prefixes (every count is fixed by the V4 shape): the record's values in the order
// of `walk_v4_opening_reduction` (consensus/v4_proof_layout.h), each the canonical u32
// little-endian. At the production shape the encoding is exactly 3,300,008 bytes.
//
// Every function takes the shape, defaulting to the production one; only tests pass another.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/error_fields.h"
#include "common/result.h"
#include "consensus/v4_proof_layout.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"

namespace vask::consensus {

inline constexpr std::array<std::uint8_t, 8> kV4OpeningMagic = {'V', 'S', 'V', '4', 'B', 'F', '0', '1'};
inline constexpr std::uint32_t kV4OpeningCodecVersion = 1;

class BrightweaveV4ProofCodecError final : public FieldError {
 public:
  enum class Kind : std::uint8_t { Header, Version, ClaimCount, Length, Field, Shape };

  explicit BrightweaveV4ProofCodecError(Kind kind);

  Kind kind() const { return kind_; }

  friend bool operator==(const BrightweaveV4ProofCodecError& a, const BrightweaveV4ProofCodecError& b) {
    return a.kind_ == b.kind_;
  }

 private:
  Kind kind_;
};

// Decodes one opening reduction. The claim count argument must be a power of two from 1 to 16
// and equal the header's. The result has passed `validate_shape`.
Result<BrightweaveV4OpeningReductionProof, BrightweaveV4ProofCodecError> decode_brightweave_v4_opening_reduction(
    ByteSpan bytes, std::uint32_t claim_count, const V4Shape& shape = kProductionV4Shape);

// Encodes one opening reduction into a buffer reserved at the exact final size.
Result<Bytes, BrightweaveV4ProofCodecError> encode_brightweave_v4_opening_reduction(
    const BrightweaveV4OpeningReductionProof& proof, std::uint32_t claim_count,
    const V4Shape& shape = kProductionV4Shape);

// Checks the claim count, then every count of the record against the shape (`Shape`).
Result<void, BrightweaveV4ProofCodecError> validate_shape(const BrightweaveV4OpeningReductionProof& proof,
                                                          std::uint32_t claim_count,
                                                          const V4Shape& shape = kProductionV4Shape);

// Checks one Merkle opening: values are queries x width, paths queries x log_height, and the
// declared width and log height are the given ones; anything else is `Shape`.
Result<void, BrightweaveV4ProofCodecError> validate_opening(const MerkleOpening& opening, std::uint64_t width,
                                                            std::uint32_t log_height,
                                                            const V4Shape& shape = kProductionV4Shape);

// True for the claim counts an opening reduction may carry: a power of two from 1 to 16.
bool is_valid_v4_claim_count(std::uint32_t claim_count);

// Writers: each value as its canonical u32 little-endian, in the order of the layout walks.
// They cannot fail and write no counts.
void write_value(Bytes& out, kb31_t value);
// The four coordinates, c0 first (16 bytes).
void write_extension(Bytes& out, const kb31_extension_t& element);
// The 8 values of a digest (32 bytes).
void write_digest(Bytes& out, const KbDigest& digest);
// The sumcheck as `walk_v4_sumcheck` orders it, its lists as long as they are.
void write_sumcheck(Bytes& out, const SumcheckProof& sumcheck);

// The layout visitor behind the writers: appends every value it is given and takes every count
// as it is, so the record's shape must be checked before it writes.
struct CanonicalWriter : AnyLengths {
  explicit CanonicalWriter(Bytes& out) : out(out) {}

  Bytes& out;
  bool value(kb31_t v) {
    write_value(out, v);
    return true;
  }
};

}  // namespace vask::consensus
