// Built against the pins library configured with fixtures/release.pins.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "pins/pins.h"

namespace vask::pins {
namespace {

std::string hex(const Bytes32& v) {
  std::string s;
  char buf[3];
  for (std::uint8_t b : v) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    s += buf;
  }
  return s;
}

// Reads the fixture independently of the CMake parser: "name = value" lines, '#' comments.
std::map<std::string, std::string> read_fixture() {
  std::ifstream in(VASK_TEST_PIN_FILE);
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    std::string stripped;
    for (char c : line)
      if (c != ' ' && c != '\t') stripped += c;
    if (stripped.empty() || stripped[0] == '#') continue;
    auto eq = stripped.find('=');
    out[stripped.substr(0, eq)] = stripped.substr(eq + 1);
  }
  return out;
}

TEST(PinFileBuild, ReleaseValuesReplaceThePlaceholders) {
  const auto fixture = read_fixture();
  ASSERT_EQ(fixture.size(), 3u);
  const Pins& p = production();
  EXPECT_EQ(hex(p.mainnet_network_id), fixture.at("mainnet_network_id"));
  EXPECT_EQ(hex(p.v4_model_manifest_digest), fixture.at("v4_model_manifest_digest"));
  EXPECT_EQ(hex(p.v4_fixed_artifact_record_digest), fixture.at("v4_fixed_artifact_record_digest"));
  EXPECT_EQ(production_pin_source(), VASK_TEST_PIN_FILE);
}

TEST(PinFileBuild, ChosenValuesDoNotDependOnThePinFile) {
  // A pin file supplies only the artifact-dependent values; the chosen constants are the same.
  const Pins& p = production();
  EXPECT_EQ(p.challenger_identifier.view(), "koalabear-ext4/duplex-challenger/poseidon2-width16-rate8/digest8");
  EXPECT_EQ(p.proving_revision.view(), "95748d32cc37502e6e15e58657b51c21b7c94e79");
}

}  // namespace
}  // namespace vask::pins
