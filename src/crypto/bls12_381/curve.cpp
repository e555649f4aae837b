/*
 * Provides the scalar recoding used by Jacobian::mul, the two group generators and the subgroup
 * tests. wnaf5 works on a copy of the scalar's limbs and takes off one signed digit per bit,
 * stopping when the copy reaches zero.
 */
#include "crypto/bls12_381/curve.h"

namespace vask::bls12_381 {

std::vector<std::int8_t> wnaf5(std::span<const std::uint64_t> scalar) {
  // k plus one spare limb: adding back a negative digit can carry past the top limb.
  std::vector<std::uint64_t> k(scalar.begin(), scalar.end());
  k.push_back(0);
  const auto is_zero = [&k] {
    for (const std::uint64_t w : k) {
      if (w != 0) return false;
    }
    return true;
  };
  std::vector<std::int8_t> digits;
  digits.reserve(64 * k.size());
  while (!is_zero()) {
    int d = 0;
    if (k[0] & 1) {
      d = static_cast<int>(k[0] & 31);
      // Maps the low five bits to an odd value in [-15, 15]. For k = 17, k & 31 = 17 becomes -15,
      // k grows to 32, and the digits come out as -15, 0, 0, 0, 0, 1 (17 = -15 + 32).
      if (d >= 16) d -= 32;
      // k -= d leaves k divisible by 32, so the next four digits are zero.
      if (d > 0) {
        std::uint64_t borrow = static_cast<std::uint64_t>(d);
        for (std::size_t i = 0; i < k.size() && borrow != 0; ++i) {
          const std::uint64_t before = k[i];
          k[i] -= borrow;
          // A result larger than its old value means the subtraction wrapped, so one is borrowed
          // from the next limb.
          borrow = k[i] > before ? 1 : 0;
        }
      } else {
        std::uint64_t carry = static_cast<std::uint64_t>(-d);
        for (std::size_t i = 0; i < k.size() && carry != 0; ++i) {
          k[i] += carry;
          carry = k[i] < carry ? 1 : 0;
        }
      }
    }
    digits.push_back(static_cast<std::int8_t>(d));
    // Shifts the whole multi-limb value right one bit, moving the low bit of each next limb into
    // the top bit of the current limb.
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = (k[i] >> 1) | (i + 1 < k.size() ? k[i + 1] << 63 : 0);
  }
  return digits;
}

const G1Affine& g1_generator() {
  static const G1Affine g{
      Fp::from_hex("17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb"),
      Fp::from_hex("08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd03cc744a2888ae40caa232946c5e7e1"),
      false};
  return g;
}

const G2Affine& g2_generator() {
  static const G2Affine g{
      {Fp::from_hex("024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae3d1770bac0326a805bbefd48056c8c121bdb8"),
       Fp::from_hex(
           "13e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7f5049334cf11213945d57e5ac7d055d042b7e")},
      {Fp::from_hex("0ce5d527727d6e118cc9cdc6da2e351aadfd9baa8cbdd3a76d429a695160d12c923ac9cc3baca289e193548608b82801"),
       Fp::from_hex(
           "0606c4a02ea734cc32acd2b02bc28b99cb3e287e85a763af267492ab572e99ab3f370d275cec1da1aaa9075ff05f79be")},
      false};
  return g;
}

bool in_g1(const G1Affine& p) { return p.on_curve() && G1::from_affine(p).mul(kGroupOrder).is_identity(); }

bool in_g2(const G2Affine& q) { return q.on_curve() && G2::from_affine(q).mul(kGroupOrder).is_identity(); }

}  // namespace vask::bls12_381
