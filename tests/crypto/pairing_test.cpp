#include <gtest/gtest.h>

#include "crypto/bls12_381/pairing.h"
#include "test_support.h"

namespace vask::bls12_381 {
namespace {

using testing::Rng;

// Multiplies two scalars below 2^250 modulo nothing: the product as 8 limbs.
Limbs<8> product(const Limbs<4>& a, const Limbs<4>& b) {
  Limbs<8> out{};
  for (int i = 0; i < 4; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      const u128 t = static_cast<u128>(a[i]) * b[j] + out[i + j] + carry;
      out[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    out[i + 4] = carry;
  }
  return out;
}

class Pairing : public ::testing::Test {
 protected:
  const G1Affine& p = g1_generator();
  const G2Affine& q = g2_generator();
};

TEST_F(Pairing, IsNonDegenerateAndOfOrderR) {
  const Gt e = pairing(p, q);
  EXPECT_FALSE(e.is_one());
  EXPECT_TRUE(e.pow(kGroupOrder).is_one());
}

TEST_F(Pairing, IsBilinear) {
  Rng rng(20);
  const Limbs<4> a = rng.scalar();
  const Limbs<4> b = rng.scalar();
  const G1Affine ap = G1::from_affine(p).mul(a).to_affine();
  const G2Affine bq = G2::from_affine(q).mul(b).to_affine();
  const Gt e = pairing(p, q);
  EXPECT_EQ(pairing(ap, bq), e.pow(product(a, b)));
  EXPECT_EQ(pairing(ap, q), pairing(p, G2::from_affine(q).mul(a).to_affine()));
  // e(P1 + P2, Q) = e(P1, Q) e(P2, Q)
  const G1Affine sum = (G1::from_affine(ap) + G1::from_affine(p)).to_affine();
  EXPECT_EQ(pairing(sum, bq), pairing(ap, bq) * pairing(p, bq));
}

TEST_F(Pairing, ProductCheck) {
  Rng rng(21);
  const Limbs<4> a = rng.scalar();
  const G1Affine ap = G1::from_affine(p).mul(a).to_affine();
  const G2Affine aq = G2::from_affine(q).mul(a).to_affine();
  const std::pair<G1Affine, G2Affine> balanced[] = {{ap, -q}, {p, aq}};
  EXPECT_TRUE(pairing_product_is_one(balanced));
  const std::pair<G1Affine, G2Affine> unbalanced[] = {{ap, q}, {p, aq}};
  EXPECT_FALSE(pairing_product_is_one(unbalanced));
  EXPECT_TRUE(pairing(G1Affine::identity(), q).is_one());
  EXPECT_TRUE(pairing(p, G2Affine::identity()).is_one());
}

}  // namespace
}  // namespace vask::bls12_381
