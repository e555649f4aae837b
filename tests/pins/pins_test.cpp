#include "pins/pins.h"

#include <gtest/gtest.h>

#include <set>

namespace vask::pins {
namespace {

TEST(ProductionPins, ArtifactDependentValuesArePlaceholdersWithoutAPinFile) {
  // The default build has no release pin file: these must stay all zero so that every consumer
  // refuses them instead of accepting a made-up value.
  const Pins& p = production();
  EXPECT_TRUE(all_zero(p.mainnet_network_id));
  EXPECT_TRUE(all_zero(p.v4_model_manifest_digest));
  EXPECT_TRUE(all_zero(p.v4_fixed_artifact_record_digest));
  EXPECT_EQ(production_pin_source(), "placeholder");
}

TEST(ProductionPins, ChosenValuesAreWellFormedAndDistinct) {
  const Pins& p = production();
  EXPECT_EQ(p.challenger_identifier.view().size(), 64u);
  for (char c : p.challenger_identifier.view()) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
  EXPECT_EQ(p.proving_revision.view().size(), 40u);
  EXPECT_TRUE(is_lower_hex(p.proving_revision.view()));

  const std::set<Bytes32> chosen{p.first_v4_network_id, p.second_v4_network_id, p.v3_setup_identity,
                                 p.v3_preprocessing_record_digest};
  EXPECT_EQ(chosen.size(), 4u);
  for (const Bytes32& v : chosen) EXPECT_FALSE(all_zero(v));
}

TEST(PinHelpers, LowerHexAndAllZero) {
  EXPECT_TRUE(is_lower_hex("0123456789abcdef"));
  EXPECT_FALSE(is_lower_hex("0123456789ABCDEF"));
  EXPECT_FALSE(is_lower_hex("g"));
  Bytes32 v{};
  EXPECT_TRUE(all_zero(v));
  v[31] = 1;
  EXPECT_FALSE(all_zero(v));
  static_assert(fixed_text<3>("abc").view() == "abc");
}

}  // namespace
}  // namespace vask::pins
