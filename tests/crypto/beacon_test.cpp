/*
 * Tests round verification of a randomness beacon over BLS12-381. The signed message is the
 * SHA-256 of the round number in big-endian form, and verify_beacon_round reports malformed
 * signatures as errors and gives a yes or no answer otherwise. Fixtures are a published key with
 * one real round and a key made for tests with three signed rounds. Positive checks go through
 * verifies, while the negative-path tests read the result directly to tell a refused encoding from
 * a signature that decodes but does not verify.
 */
#include <gtest/gtest.h>

#include "common/sha256.h"
#include "crypto/bls12_381/beacon.h"
#include "test_support.h"

namespace vask::bls12_381 {
namespace {

using testing::hex_bytes;

// The public beacon's group key and one of its real rounds.
constexpr std::string_view kQuicknetKey =
    "83cf0f2896adee7eb8b5f01fcad3912212c437e0073e911fb90022d3e760183c8c4b450b6a0a6c3ac6a5776a2d1064510d1fec758c"
    "921cc22b0e17e63aaf4bcb5ed66304de9cf809bd274ca73bab4af5a6e9c76a4bc09e76eae8991ef5ece45a";
constexpr std::string_view kRound1000 =
    "b44679b9a59af2ec876b1a6b1ad52ea9b1615fc3982b19576350f93447cb1125e342b73a8dd2bacbe47e4b6b63ed5e39";

// A key made for tests only, with signatures of three rounds.
constexpr std::string_view kTestKey =
    "8f721532e329bac9fcc2d65f988c49720e398e0dbdc867dbe7190c0150c0c8fa4bc3a663480060ddec867710e0a5cf3f0eeae1ad1f"
    "5abc41eac078415f7dbad7b4c9801bff8bfd48aad3264a55ce06d88d532e56d2a8cb0de7d84a737536f747";
struct SignedRound {
  std::uint64_t round;
  std::string_view signature;
};
constexpr SignedRound kTestRounds[] = {
    {32747812, "99cd216db9c1d631b478fe13fa61e3fd3ded05a0515ea021c17b29acf0d572a8d6f6bdc9614314930176d589242a4771"},
    {32747813, "a746227e3b9dba24654fb42dcd3ea4460604622ebeb84b6366b427284e6474658724711ece849ccdc3ebddc93d39579e"},
    {1, "b08d3984ab020db5548909a2872f9c7024dc448855d1573629b4a9c8ec2e6336d73fb3020283574f6bf384090adf3b8c"},
};

// Decodes a hex fixture key and stops the run through fatal if it is refused, so each test starts
// from a usable key.
BeaconPublicKey key(std::string_view hex) {
  auto k = BeaconPublicKey::decode(hex_bytes(hex));
  if (!k.ok()) fatal("test key");
  return *k;
}

// Accepted only as a definite, positive verification.
bool verifies(const BeaconPublicKey& k, std::uint64_t round, ByteSpan sig) {
  // An error result and a clean false both count as failure here; tests that must tell the two
  // apart call verify_beacon_round themselves.
  const auto r = verify_beacon_round(k, round, sig);
  return r.ok() && *r;
}

TEST(BeaconMessage, IsSha256OfTheBigEndianRound) {
  // 32747812 is 0x01f3b124, so its eight big-endian bytes are four zeros followed by 01 f3 b1 24.
  const std::uint8_t be[8] = {0, 0, 0, 0, 0x01, 0xf3, 0xb1, 0x24};
  EXPECT_EQ(beacon_round_message(32747812), sha256(ByteSpan(be, 8)));
}

TEST(BeaconVerification, RealRoundVerifiesUnderThePublishedKey) {
  const auto k = key(kQuicknetKey);
  const Bytes sig = hex_bytes(kRound1000);
  EXPECT_TRUE(verifies(k, 1000, sig));
  EXPECT_FALSE(verifies(k, 1001, sig));
  // Pins the signature fixture through its digest, so an edited constant shows up here rather than
  // as a puzzling verification failure.
  EXPECT_EQ(to_hex(sha256(sig)), "fe290beca10872ef2fb164d2aa4442de4566183ec51c56ff3cd603d930e54fdd");
}

TEST(BeaconVerification, AnyFlippedBitFails) {
  const auto k = key(kQuicknetKey);
  const Bytes good = hex_bytes(kRound1000);
  // A flipped bit gives a refused encoding or a valid point that is not the signature.
  for (std::size_t bit : {0u, 2u, 7u, 100u, 383u}) {
    SCOPED_TRACE(bit);
    Bytes bad = good;
    // Bits count from the most significant bit of byte 0: bit 100 flips mask 0x08 in byte 12, bit
    // 383 flips the lowest bit of the last byte, and bits 0 and 2 hit the compression and sign
    // flags.
    bad[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    EXPECT_FALSE(verifies(k, 1000, bad));
  }
  Bytes sign_flipped = good;
  sign_flipped[0] ^= 0x20;  // the negated signature: still a valid point
  const auto r = verify_beacon_round(k, 1000, sign_flipped);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
}

TEST(BeaconVerification, TestKeyRoundsVerifyOnlyForTheirOwnRound) {
  const auto k = key(kTestKey);
  const auto real = key(kQuicknetKey);
  for (const auto& signed_round : kTestRounds) {
    SCOPED_TRACE(signed_round.round);
    const Bytes sig = hex_bytes(signed_round.signature);
    for (const auto& other : kTestRounds) {
      // Each signature must verify under exactly its own round, checked against all three rounds
      // including the distant round 1.
      EXPECT_EQ(verifies(k, other.round, sig), other.round == signed_round.round);
    }
    EXPECT_FALSE(verifies(real, signed_round.round, sig));
  }
}

TEST(BeaconVerification, MalformedSignaturesAreErrors) {
  const auto k = key(kTestKey);
  // Dropping the first two hex digits leaves 47 bytes, which must be reported as WrongLength.
  const auto short_sig = verify_beacon_round(k, 1, hex_bytes(kTestRounds[2].signature.substr(2)));
  ASSERT_FALSE(short_sig.ok());
  EXPECT_EQ(short_sig.error().kind(), BlsErrorKind::WrongLength);
  Bytes off_curve(48, 0);
  off_curve[0] = 0x80;
  // Compression flag set and x = 1, a value with no point on the curve, so the call must fail.
  off_curve[47] = 1;
  EXPECT_FALSE(verify_beacon_round(k, 1, off_curve).ok());
  Bytes infinity(48, 0);
  infinity[0] = 0xc0;
  // The canonical infinity decodes, so the call succeeds, but the identity must not verify as a
  // signature.
  const auto r = verify_beacon_round(k, 1, infinity);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
}

TEST(BeaconPublicKey, RefusesTheIdentityAndBadPoints) {
  Bytes identity(96, 0);
  identity[0] = 0xc0;
  const auto r = BeaconPublicKey::decode(identity);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), BlsErrorKind::IdentityPublicKey);
  Bytes outside(96, 0);
  outside[0] = 0x80;
  outside[95] = 2;
  // Compression flag with x = 2 gives a point on the curve but outside G2, so the subgroup check
  // is what refuses it.
  const auto o = BeaconPublicKey::decode(outside);
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error().kind(), BlsErrorKind::NotInSubgroup);
}

}  // namespace
}  // namespace vask::bls12_381
