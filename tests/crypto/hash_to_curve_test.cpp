/*
 * Checks the BLS12-381 hash-to-curve code against fixed expected outputs. expand_message_xmd is
 * compared byte for byte with known answers and probed at its output-length and tag-length limits.
 * hash_to_g1 must give stated affine coordinates for a range of message lengths, each point finite
 * and in G1. A last case feeds zero straight into map_to_curve to reach the map's exceptional
 * branch.
 */
#include <gtest/gtest.h>

#include "crypto/bls12_381/hash_to_curve.h"
#include "test_support.h"

namespace vask::bls12_381 {
namespace {

using testing::hex_bytes;

TEST(ExpandMessageXmd, KnownAnswers) {
  // Every expected output below depends on this tag, so changing any byte of it invalidates all
  // three vectors.
  const std::string dst = "QUUX-V01-CS02-with-expander-SHA256-128";
  const struct {
    std::string msg;
    std::size_t len;
    std::string out;
  } cases[] = {
      {"", 32, "68a985b87eb6b46952128911f2a4412bbc302a9d759667f87f7a21d803f07235"},
      {"abc", 32, "d8ccab23b5985ccea865c6c97b6e5b8350e794e603b4b97902f53a8a0d605615"},
      {"", 128,
       "af84c27ccfd45d41914fdff5df25293e221afc53d8ad2ac06d5e3e29485dadbee0d121587713a3e0dd4d5e69e93eb7cd4f5df4cd1"
       "03e188cf60cb02edc3edf18eda8576c412b18ffb658e3dd6ec849469b979d444cf7b26911a08e63cf31f9dcc541708d3491184472c"
       "2c29bb749d4286b004ceb5ee6b9a7fa5b646c993f0ced"},
  };
  for (const auto& c : cases) {
    // Failures are labelled with message and length, e.g. "/32" for the empty message at 32 bytes.
    SCOPED_TRACE(c.msg + "/" + std::to_string(c.len));
    // The length is in bytes, so the 128-byte case must yield 256 hex characters.
    const auto out = expand_message_xmd(as_bytes(c.msg), as_bytes(dst), c.len);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(to_hex(*out), c.out);
  }
}

TEST(ExpandMessageXmd, RefusesOutOfRangeParameters) {
  const std::string dst = "DST";
  // 255 * 32 = 8160 bytes is the largest accepted length; 8161 must be refused.
  EXPECT_TRUE(expand_message_xmd({}, as_bytes(dst), 255 * 32).ok());
  EXPECT_FALSE(expand_message_xmd({}, as_bytes(dst), 255 * 32 + 1).ok());
  // A zero length is not an error: it succeeds with an empty output.
  const auto empty = expand_message_xmd({}, as_bytes(dst), 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // A 256-byte tag is refused with the ExpandLength kind, while the 255-byte tag on the last line
  // is accepted, which pins the limit at 255.
  const std::string long_dst(256, 'D');
  const auto r = expand_message_xmd({}, as_bytes(long_dst), 32);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), BlsErrorKind::ExpandLength);
  EXPECT_TRUE(expand_message_xmd({}, as_bytes(long_dst.substr(1)), 32).ok());
}

TEST(HashToG1, Rfc9380Vectors) {
  const std::string dst = "QUUX-V01-CS02-with-BLS12381G1_XMD:SHA-256_SSWU_RO_";
  const struct {
    std::string msg;
    std::string x, y;
  } cases[] = {
      {"", "052926add2207b76ca4fa57a8734416c8dc95e24501772c814278700eed6d1e4e8cf62d9c09db0fac349612b759e79a1",
       "08ba738453bfed09cb546dbb0783dbb3a5f1f566ed67bb6be0e8c67e2e81a4cc68ee29813bb7994998f3eae0c9c6a265"},
      {"abc", "03567bc5ef9c690c2ab2ecdf6a96ef1c139cc0b2f284dca0a9a7943388a49a3aee664ba5379a7655d3c68900be2f6903",
       "0b9c15f3fe6e5cf4211f346271d7b01c8f3b28be689c8429c85b67af215533311f0b8dfaaa154fa6b88176c229f2885d"},
      {"abcdef0123456789",
       "11e0b079dea29a68f0383ee94fed1b940995272407e3bb916bbf268c263ddd57a6a27200a784cbc248e84f357ce82d98",
       "03a87ae2caf14e8ee52e51fa2ed8eefe80f02457004ba4d486d6aa1f517c0889501dc7413753f9599b099ebcbbd2d709"},
      {"q128_" + std::string(128, 'q'),
       "15f68eaa693b95ccb85215dc65fa81038d69629f70aeee0d0f677cf22285e7bf58d7cb86eefe8f2e9bc3f8cb84fac488",
       "1807a1d50c29f430b8cafc4f8638dfeeadf51211e1602a5f184443076715f91bb90a48ba1e370edce6ae1062f5e6dd38"},
      {"a512_" + std::string(512, 'a'),
       "082aabae8b7dedb0e78aeb619ad3bfd9277a2f77ba7fad20ef6aabdc6c31d19ba5a6d12283553294c1825c4b3ca2dcfe",
       "05b84ae5a942248eea39e1d91030458c40153f3b654ab7872d779ad1e942856a20c438e8d99bc8abfbf74729ce1f7ac8"},
  };
  for (const auto& c : cases) {
    // Only the first 8 characters label a case, so the 512-byte message does not flood the failure
    // output.
    SCOPED_TRACE(c.msg.substr(0, 8));
    const auto p = hash_to_g1(as_bytes(c.msg), as_bytes(dst));
    ASSERT_TRUE(p.ok());
    // ASSERT stops the case before the coordinates are read when the result is the identity.
    ASSERT_FALSE(p->infinity);
    // Coordinates are compared as big-endian bytes, so the expected hex strings are big-endian.
    EXPECT_EQ(to_hex(p->x.to_bytes_be()), c.x);
    EXPECT_EQ(to_hex(p->y.to_bytes_be()), c.y);
    // Beyond matching coordinates, the point must also pass the subgroup check.
    EXPECT_TRUE(in_g1(*p));
  }
}

TEST(HashToG1, MapLandsOnTheCurveForZeroInput) {
  // u = 0 takes the exceptional branch of the simplified SWU map.
  const G1Affine p = map_to_curve(Fp::zero());
  EXPECT_TRUE(p.on_curve());
  EXPECT_FALSE(p.infinity);
}

}  // namespace
}  // namespace vask::bls12_381
