// Test fixtures: a small self-consistent world for the consensus tests (a V4 model manifest, a
// fixed-artifact record that validates, and a pin set whose pins are their digests).
#pragma once

#include "consensus/fixed_artifact.h"
#include "consensus/model_manifest.h"
#include "consensus/v4_digests.h"
#include "pins/pins.h"

namespace vask::consensus::testing {

inline Hash32 seq32(std::uint8_t first) {
  Hash32 h;
  for (int i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(first + i);
  return h;
}

// The production-geometry manifest with recognisable digest fields.
inline ModelBankManifest fixture_v4_manifest() {
  ModelBankManifest m = manifest_with_dimensions(2, 4096, 128, 384);
  m.raw_blake3_root = seq32(1);
  m.layer_roots_aggregate = seq32(33);
  m.pcs_parameter_digest = seq32(65);
  m.pcs_commitment_root = seq32(97);
  return m;
}

// A fixed-artifact record that validates under `pins` (only the proof-system digest depends on them).
inline BrightweaveV4FixedArtifactRecordV1 fixture_fixed_artifact_record(const pins::Pins& pins = pins::production()) {
  BrightweaveV4FixedArtifactRecordV1 r;
  r.record_version = 1;
  r.proof_system_digest = brightweave_v4_proof_system_digest(pins);
  r.manifest = fixture_v4_manifest();
  r.manifest_digest = r.manifest.digest().value();
  r.artifact_format_digest = brightweave_v4_fixed_artifact_format_digest();
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto& b = r.banks[i];
    b.bank = i;
    for (std::uint32_t k = 0; k < 8; ++k) {
      b.commitment[k] = 1000 * (i + 1) + k;
      b.merkle_root[k] = 2000 * (i + 1) + k;
    }
    b.codeword_bytes = 17'179'869'184u;
    b.tree_bytes = 1'073'741'792u;
    b.codeword_blake3.fill(static_cast<std::uint8_t>(0x10 + i));
    b.tree_blake3.fill(static_cast<std::uint8_t>(0x20 + i));
  }
  r.record_digest = r.canonical_digest();
  return r;
}

// The test pin set: production's chosen constants, and the artifact-dependent pins set to the
// digests of the fixtures above.
inline pins::Pins test_pins() {
  pins::Pins p = pins::production();
  p.mainnet_network_id = seq32(0xA0);
  p.v4_model_manifest_digest = fixture_v4_manifest().digest().value();
  p.v4_fixed_artifact_record_digest = fixture_fixed_artifact_record(p).record_digest;
  return p;
}

}  // namespace vask::consensus::testing
