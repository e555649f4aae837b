/*
 * Checks verify_mainnet_launch under the compiled public beacon identity and under a test identity
 * built on a key made for tests. A good certificate yields the plan digest, the round, randomness
 * hashed from the signature bytes, and a genesis hash over a tagged byte string that is rebuilt
 * here by hand. The table test pins which error wins when several inputs are bad at once. That
 * fixes the order of the checks: plan digest, time, round, signature encoding, public key,
 * signature, then chain hash. A real public-beacon round goes through the same code under the
 * compiled key.
 */
#include <gtest/gtest.h>

#include <limits>

#include "common/hex.h"
#include "common/sha256.h"
#include "launch/verification.h"

namespace vask::launch {
namespace {

// A beacon key made for tests, with its signatures of the pinned round and the one after.
constexpr std::string_view kTestKey =
    "8f721532e329bac9fcc2d65f988c49720e398e0dbdc867dbe7190c0150c0c8fa4bc3a663480060ddec867710e0a5cf3f0eeae1ad1f"
    "5abc41eac078415f7dbad7b4c9801bff8bfd48aad3264a55ce06d88d532e56d2a8cb0de7d84a737536f747";
constexpr std::string_view kTestSig32747812 =
    "99cd216db9c1d631b478fe13fa61e3fd3ded05a0515ea021c17b29acf0d572a8d6f6bdc9614314930176d589242a4771";
constexpr std::string_view kTestSig32747813 =
    "a746227e3b9dba24654fb42dcd3ea4460604622ebeb84b6366b427284e6474658724711ece849ccdc3ebddc93d39579e";
// This chain hash differs from the one in test_identity.h, and the test key's signatures still
// verify under it. Its 32 bytes enter the genesis input right after the plan digest, so it changes
// the genesis hash but not the randomness.
constexpr std::string_view kTestChainHash = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";

// The public beacon's real round 1000.
constexpr std::string_view kRealSig1000 =
    "b44679b9a59af2ec876b1a6b1ad52ea9b1615fc3982b19576350f93447cb1125e342b73a8dd2bacbe47e4b6b63ed5e39";

// Only the key and the chain hash are replaced, so the scheme and the round stay the compiled
// ones; the round is pinned as 32747812 in the next test.
BeaconIdentity test_identity() {
  BeaconIdentity id = compiled_beacon_identity();
  id.public_key_hex = std::string(kTestKey);
  id.chain_hash_hex = std::string(kTestChainHash);
  return id;
}

// Every one of the 32 bytes equals fill. digest(0) is the all-zero digest that the error table
// expects to be refused as MissingPlanDigest before anything else is looked at.
Hash32 digest(std::uint8_t fill) {
  Hash32 d;
  d.fill(fill);
  return d;
}

// The launch round with the test key's signature; it passes only under test_identity(), and the
// last test shows the compiled key refusing it.
const BeaconCertificate kGood{kLaunchRound, std::string(kTestSig32747812)};

TEST(CompiledIdentity, IsThePublicQuicknetBeacon) {
  const BeaconIdentity& id = compiled_beacon_identity();
  EXPECT_EQ(id.chain_name, "quicknet");
  EXPECT_EQ(id.chain_hash_hex, "52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c84e971");
  EXPECT_EQ(id.public_key_hex,
            "83cf0f2896adee7eb8b5f01fcad3912212c437e0073e911fb90022d3e760183c8c4b450b6a0a6c3ac6a5776a2d1064510d1fec7"
            "58c921cc22b0e17e63aaf4bcb5ed66304de9cf809bd274ca73bab4af5a6e9c76a4bc09e76eae8991ef5ece45a");
  EXPECT_EQ(id.scheme, "bls-unchained-g1-rfc9380");
  EXPECT_EQ(id.round, 32747812u);
  EXPECT_EQ(kMiningStart, 1791046800u);
}

TEST(VerifyMainnetLaunch, TestKeyRoundVerifiesAndDerivesTheBeaconValues) {
  const Hash32 plan = digest(0xab);
  const auto r = verify_mainnet_launch(plan, kGood, kMiningStart, test_identity());
  // name_form() is only evaluated when the check fails, and it gives the error's name for the test
  // log.
  ASSERT_TRUE(r.ok()) << r.error().name_form();

  const Bytes sig = *from_hex(kTestSig32747812);
  // The genesis input, assembled here byte by byte.
  Bytes genesis;
  // The string_view is built with an explicit length of 30, so the array's terminating NUL is not
  // taken along; the single zero byte is appended on the next line instead.
  const char tag[] = "VASK/MAINNET/BEACON-GENESIS/V1";
  put_bytes(genesis, as_bytes(std::string_view(tag, 30)));
  genesis.push_back(0);
  put_bytes(genesis, plan);
  put_bytes(genesis, *from_hex(kTestChainHash));
  // The round in eight big-endian bytes; the randomness check below passes only if the result
  // matches what verify_mainnet_launch hashed.
  const std::uint8_t round_be[8] = {0x00, 0x00, 0x00, 0x00, 0x01, 0xf3, 0xb1, 0x24};
  put_bytes(genesis, round_be);
  put_bytes(genesis, sig);
  // 30 tag bytes + 1 zero + 32 plan + 32 chain hash + 8 round + 48 signature bytes (96 hex
  // characters) = 151.
  ASSERT_EQ(genesis.size(), 151u);

  EXPECT_EQ(r->launch_plan_digest, plan);
  EXPECT_EQ(r->genesis_hash, sha256(genesis));
  EXPECT_EQ(r->randomness, sha256(sig));
  EXPECT_NE(r->randomness, sha256(kTestSig32747812));  // the bytes, not the text
  EXPECT_EQ(r->round, 32747812u);
}

TEST(VerifyMainnetLaunch, PlanDigestChangesOnlyTheGenesisHash) {
  // Any time at or after kMiningStart is accepted, up to the largest u64. The randomness depends
  // only on the signature, so only the genesis hash follows the plan digest.
  const auto a = verify_mainnet_launch(digest(1), kGood, kMiningStart + 1, test_identity());
  const auto b = verify_mainnet_launch(digest(2), kGood, std::numeric_limits<std::uint64_t>::max(), test_identity());
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->randomness, b->randomness);
  EXPECT_NE(a->genesis_hash, b->genesis_hash);
  EXPECT_EQ(b->launch_plan_digest, digest(2));
}

TEST(VerifyMainnetLaunch, RealBeaconRoundThroughTheSameCode) {
  BeaconIdentity id = compiled_beacon_identity();
  // The certificate's round must equal the identity's round, so the identity is moved to 1000 for
  // this real certificate.
  id.round = 1000;
  const BeaconCertificate real{1000, std::string(kRealSig1000)};
  const auto r = verify_mainnet_launch(digest(7), real, kMiningStart, id);
  ASSERT_TRUE(r.ok()) << r.error().name_form();
  EXPECT_EQ(to_hex(r->randomness), "fe290beca10872ef2fb164d2aa4442de4566183ec51c56ff3cd603d930e54fdd");
  EXPECT_EQ(r->round, 1000u);

  // One flipped bit, or the same signature presented as another round, fails.
  BeaconCertificate flipped = real;
  // Index 95 is the last hex digit; '9' and '8' differ in one bit, so a single bit of the
  // signature changes.
  flipped.signature[95] = flipped.signature[95] == '9' ? '8' : '9';
  EXPECT_EQ(verify_mainnet_launch(digest(7), flipped, kMiningStart, id).error().kind(),
            LaunchErrorKind::InvalidSignature);
  // Identity and certificate now agree on 1001, which passes the round check. The signature fails
  // because it was made over round 1000.
  id.round = 1001;
  const BeaconCertificate as_1001{1001, std::string(kRealSig1000)};
  EXPECT_EQ(verify_mainnet_launch(digest(7), as_1001, kMiningStart, id).error().kind(),
            LaunchErrorKind::InvalidSignature);
}

TEST(VerifyMainnetLaunch, FailuresInTheirOrder) {
  const BeaconIdentity good_id = test_identity();
  BeaconIdentity bad_key_id = good_id;
  // 'g' is not a hex digit, so the key is malformed.
  bad_key_id.public_key_hex[0] = 'g';
  BeaconIdentity bad_chain_id = good_id;
  // The chain hash is one character short. The table shows this is noticed only after the
  // signature has been checked.
  bad_chain_id.chain_hash_hex.pop_back();

  std::string upper(kTestSig32747812);
  // The same bytes in upper-case hex are still refused as SignatureEncoding, so only lower-case
  // hex is accepted.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string with_g(kTestSig32747812);
  with_g[10] = 'g';
  const std::string not_a_point = "80" + std::string(92, '0') + "01";  // x = 1: off the curve
  const std::string zeros(96, '0');                                    // no compression flag

  // Each case gives every input of verify_mainnet_launch and the one error kind that must win.
  // Several cases break two inputs on purpose, so that the expected kind shows which check runs
  // first.
  const struct {
    const char* name;
    Hash32 plan;
    BeaconCertificate certificate;
    std::uint64_t now;
    const BeaconIdentity* identity;
    LaunchErrorKind expected;
  } cases[] = {
      {"zero digest wins over everything",
       digest(0),
       {kLaunchRound + 1, "zz"},
       0,
       &bad_key_id,
       LaunchErrorKind::MissingPlanDigest},
      {"one second before the start", digest(1), kGood, kMiningStart - 1, &good_id, LaunchErrorKind::BeforeLaunch},
      {"before the start wins over a wrong round", digest(1), {0, "zz"}, 0, &good_id, LaunchErrorKind::BeforeLaunch},
      {"the next round, validly signed",
       digest(1),
       {kLaunchRound + 1, std::string(kTestSig32747813)},
       kMiningStart,
       &good_id,
       LaunchErrorKind::WrongRound},
      {"wrong round before any signature work",
       digest(1),
       {kLaunchRound - 1, "zz"},
       kMiningStart,
       &bad_key_id,
       LaunchErrorKind::WrongRound},
      {"upper-case signature",
       digest(1),
       {kLaunchRound, upper},
       kMiningStart,
       &good_id,
       LaunchErrorKind::SignatureEncoding},
      {"94 characters",
       digest(1),
       {kLaunchRound, std::string(kTestSig32747812.substr(2))},
       kMiningStart,
       &good_id,
       LaunchErrorKind::SignatureEncoding},
      {"98 characters",
       digest(1),
       {kLaunchRound, std::string(kTestSig32747812) + "00"},
       kMiningStart,
       &good_id,
       LaunchErrorKind::SignatureEncoding},
      {"letter g", digest(1), {kLaunchRound, with_g}, kMiningStart, &good_id, LaunchErrorKind::SignatureEncoding},
      {"encoding checked before the identity",
       digest(1),
       {kLaunchRound, with_g},
       kMiningStart,
       &bad_key_id,
       LaunchErrorKind::SignatureEncoding},
      {"malformed key", digest(1), kGood, kMiningStart, &bad_key_id, LaunchErrorKind::InvalidBeaconIdentity},
      {"hex that is no point",
       digest(1),
       {kLaunchRound, not_a_point},
       kMiningStart,
       &good_id,
       LaunchErrorKind::InvalidSignature},
      {"no compression flag",
       digest(1),
       {kLaunchRound, zeros},
       kMiningStart,
       &good_id,
       LaunchErrorKind::InvalidSignature},
      {"signature of another round",
       digest(1),
       {kLaunchRound, std::string(kTestSig32747813)},
       kMiningStart,
       &good_id,
       LaunchErrorKind::InvalidSignature},
      {"test signature under the compiled key", digest(1), kGood, kMiningStart, &compiled_beacon_identity(),
       LaunchErrorKind::InvalidSignature},
      {"chain hash checked after the signature", digest(1), kGood, kMiningStart, &bad_chain_id,
       LaunchErrorKind::InvalidBeaconIdentity},
      {"bad signature before the chain hash",
       digest(1),
       {kLaunchRound, std::string(kTestSig32747813)},
       kMiningStart,
       &bad_chain_id,
       LaunchErrorKind::InvalidSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case must fail; the loop keeps going after a wrong kind, and SCOPED_TRACE names the
    // case in the report.
    const auto r = verify_mainnet_launch(c.plan, c.certificate, c.now, *c.identity);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), c.expected) << r.error().name_form();
  }
}

TEST(VerifyMainnetLaunch, MalformedIdentitiesAreRefused) {
  const auto refused = [](BeaconIdentity id) {
    const auto r = verify_mainnet_launch(digest(1), kGood, kMiningStart, id);
    return !r.ok() && r.error().kind() == LaunchErrorKind::InvalidBeaconIdentity;
  };
  BeaconIdentity upper_key = test_identity();
  // One upper-case hex letter is enough for the key to be refused.
  upper_key.public_key_hex[1] = 'F';
  EXPECT_TRUE(refused(upper_key));
  BeaconIdentity short_key = test_identity();
  // 190 characters is one byte short of the 96-byte key.
  short_key.public_key_hex.resize(190);
  EXPECT_TRUE(refused(short_key));
  BeaconIdentity outside_g2 = test_identity();
  // Right length and lower-case hex, yet still refused as an identity.
  outside_g2.public_key_hex = "80" + std::string(188, '0') + "02";
  EXPECT_TRUE(refused(outside_g2));
  BeaconIdentity infinity = test_identity();
  // The compressed encoding of the point at infinity, refused as a key.
  infinity.public_key_hex = "c0" + std::string(190, '0');
  EXPECT_TRUE(refused(infinity));
  BeaconIdentity other_scheme = test_identity();
  // Only the scheme differs from a valid identity, and that alone makes it invalid.
  other_scheme.scheme = "pedersen-bls-chained";
  EXPECT_TRUE(refused(other_scheme));
  BeaconIdentity upper_chain = test_identity();
  // The chain hash, like the key, must be lower-case hex.
  upper_chain.chain_hash_hex[0] = 'A';
  EXPECT_TRUE(refused(upper_chain));
}

TEST(VerifyMainnetLaunch, DefaultsToTheCompiledIdentity) {
  // The test key's certificate cannot pass under the compiled (public beacon) key.
  const auto r = verify_mainnet_launch(digest(1), kGood, kMiningStart);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), LaunchErrorKind::InvalidSignature);
}

}  // namespace
}  // namespace vask::launch
