// The pins library configured from tests/node/launch_pins/release.launch.pins: the file's values
// are the compiled production launch set.
#include <gtest/gtest.h>

#include "pins/launch.h"

namespace vask::pins {
namespace {

// Samples single bytes of the fixed-width digests and keys but compares the text fields whole, so
// it shows that the pin file's values reached the compiled launch set.
TEST(LaunchPinFile, ValuesAreCompiledIn) {
  const LaunchPins& l = production_launch();
  EXPECT_EQ(l.launch_plan_digest[31], 0x02);
  EXPECT_EQ(l.launch_plan_digest[0], 0x01);
  EXPECT_EQ(l.steward_reward_key[0], 0xf9);
  EXPECT_EQ(l.community_reward_key[31], 0x13);
  EXPECT_EQ(l.fixed_record_sha256[5], 0x44);
  // Each optional is asserted present before it is dereferenced, because reading an empty
  // std::optional through operator* is undefined behavior.
  ASSERT_TRUE(l.approval_manifest_sha256.has_value());
  EXPECT_EQ(*l.approval_manifest_sha256, "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90");
  ASSERT_TRUE(l.source_commit.has_value());
  EXPECT_EQ(*l.source_commit, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(l.evidence.qualification_source_commit, "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");
  EXPECT_EQ(l.evidence.proof_algebra_sha256, std::string(64, 'a'));
  EXPECT_EQ(l.evidence.producer.key_fingerprint, "SHA256:QBtc6kpoagk+xvbSaBvICDdUEayKx7IId9FVOhrreIs");
  EXPECT_EQ(l.evidence.producer.signer_identity, "lanternhollow-mainnet-owner");
  // This pin file leaves the independent reproducer unset, so the evidence names a producer only.
  EXPECT_FALSE(l.evidence.independent_reproducer.has_value());
}

}  // namespace
}  // namespace vask::pins
