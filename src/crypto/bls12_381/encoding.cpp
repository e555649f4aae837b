/*
 * Decodes and encodes compressed G1 and G2 points. Decoding copies the input into a fixed array,
 * strips and checks the flag bits and reads x. It then recovers y from the curve equation and the
 * sign bit and checks subgroup membership. Encoding writes x big-endian and sets the flags from
 * the point. A decode returns the error of the first check that fails, in that order.
 */
#include "crypto/bls12_381/encoding.h"

#include <algorithm>

namespace vask::bls12_381 {
namespace {

constexpr std::uint8_t kCompressedFlag = 0x80;
constexpr std::uint8_t kInfinityFlag = 0x40;
constexpr std::uint8_t kSignFlag = 0x20;
constexpr std::uint8_t kFlagMask = 0xe0;

struct Flags {
  bool infinity;
  bool sign;
};

// Checks the flag bits and the canonical infinity; `x_bytes` receives the encoding with the
// flags cleared.
template <std::size_t N>
Result<Flags, BlsError> read_flags(ByteSpan bytes, std::array<std::uint8_t, N>& x_bytes) {
  if (bytes.size() != N) return Err{BlsError::wrong_length(bytes.size(), N)};
  std::copy(bytes.begin(), bytes.end(), x_bytes.begin());
  const std::uint8_t flags = x_bytes[0] & kFlagMask;
  // The flags are cleared before the infinity check and before read_coordinate, so they neither
  // count as nonzero x bits nor push x above the modulus.
  x_bytes[0] &= static_cast<std::uint8_t>(~kFlagMask);
  if (!(flags & kCompressedFlag)) return Err{BlsError::make(BlsErrorKind::MissingCompressionFlag)};
  const bool infinity = (flags & kInfinityFlag) != 0;
  const bool sign = (flags & kSignFlag) != 0;
  if (infinity) {
    const bool rest_zero = std::all_of(x_bytes.begin(), x_bytes.end(), [](std::uint8_t b) { return b == 0; });
    // An infinity encoding must have only the compressed and infinity flags set, with every other
    // byte zero; a set sign bit or any other bit is refused.
    if (sign || !rest_zero) return Err{BlsError::make(BlsErrorKind::NonCanonicalInfinity)};
  }
  return Flags{infinity, sign};
}

Result<Fp, BlsError> read_coordinate(const std::uint8_t* p) {
  auto v = Fp::from_bytes_be(std::span<const std::uint8_t, Fp::kBytes>(p, Fp::kBytes));
  if (!v) return Err{BlsError::make(BlsErrorKind::CoordinateOutOfRange)};
  return *v;
}

template <class F>
Result<Affine<F>, BlsError> complete_point(const F& x, bool sign, bool (*in_group)(const Affine<F>&)) {
  auto y = (x.square() * x + curve_b<F>()).sqrt();
  if (!y) return Err{BlsError::make(BlsErrorKind::NotOnCurve)};
  // sqrt yields one of the two roots. Negating it picks the root whose lexicographic order matches
  // the sign bit.
  if (y->is_lexicographically_largest() != sign) y = -*y;
  const Affine<F> p{x, *y, false};
  // A root y = 0 cannot carry the sign bit; such points have order 2 and fail here too.
  if (p.y.is_lexicographically_largest() != sign || !in_group(p)) {
    return Err{BlsError::make(BlsErrorKind::NotInSubgroup)};
  }
  return p;
}

void put_flags(std::uint8_t& first, bool infinity, bool sign) {
  first |= kCompressedFlag;
  if (infinity) first |= kInfinityFlag;
  if (sign) first |= kSignFlag;
}

}  // namespace

Result<G1Affine, BlsError> decode_g1(ByteSpan bytes) {
  std::array<std::uint8_t, kG1CompressedBytes> x_bytes{};
  const Flags flags = VASK_TRY(read_flags(bytes, x_bytes));
  if (flags.infinity) return G1Affine::identity();
  const Fp x = VASK_TRY(read_coordinate(x_bytes.data()));
  return complete_point<Fp>(x, flags.sign, &in_g1);
}

Result<G2Affine, BlsError> decode_g2(ByteSpan bytes) {
  std::array<std::uint8_t, kG2CompressedBytes> x_bytes{};
  const Flags flags = VASK_TRY(read_flags(bytes, x_bytes));
  if (flags.infinity) return G2Affine::identity();
  const Fp c1 = VASK_TRY(read_coordinate(x_bytes.data()));
  // G2 keeps c1 in the first Fp::kBytes bytes and c0 in the next ones, so c0 is read at that
  // offset and the two are swapped into Fp2{c0, c1}.
  const Fp c0 = VASK_TRY(read_coordinate(x_bytes.data() + Fp::kBytes));
  return complete_point<Fp2>(Fp2{c0, c1}, flags.sign, &in_g2);
}

std::array<std::uint8_t, kG1CompressedBytes> encode_g1(const G1Affine& p) {
  std::array<std::uint8_t, kG1CompressedBytes> out{};
  if (!p.infinity) out = p.x.to_bytes_be();
  // The sign flag is set only for a finite point whose y is the larger root, which matches what
  // decoding expects. The identity gets the compressed and infinity flags over all-zero bytes.
  put_flags(out[0], p.infinity, !p.infinity && p.y.is_lexicographically_largest());
  return out;
}

std::array<std::uint8_t, kG2CompressedBytes> encode_g2(const G2Affine& q) {
  std::array<std::uint8_t, kG2CompressedBytes> out{};
  if (!q.infinity) {
    const auto c1 = q.x.c1.to_bytes_be();
    const auto c0 = q.x.c0.to_bytes_be();
    std::copy(c1.begin(), c1.end(), out.begin());
    std::copy(c0.begin(), c0.end(), out.begin() + Fp::kBytes);
  }
  put_flags(out[0], q.infinity, !q.infinity && q.y.is_lexicographically_largest());
  return out;
}

}  // namespace vask::bls12_381
