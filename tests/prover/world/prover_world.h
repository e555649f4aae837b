// A consistent prover world at a small shape, written to a directory: the model bank, the frozen
// template of a test network, the replay's final activation and dynamic traces, every bank's
// fixed artifacts (canonical and row-major codewords, full tree), the fixed-artifact record, the
// dynamic commitment record, and the test pins that match them. Test code only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "consensus/block.h"
#include "consensus/fixed_artifact.h"
#include "consensus/v4_shape.h"
#include "pins/pins.h"
#include "reference/v4_proof.h"
#include "verify_fixtures.h"

namespace vask::prover::testing {

// The verifier's tiny shape: rows 4, dimension 16, 3 banks of 4 layers, log height 5, blowup 1,
// 6 queries, grinding 4 and 2.
using verify::testing::kTinyShape;

// File names inside the world's directory; the fixed artifacts and their record lie in
// `artifacts/` under their own names.
struct WorldPaths {
  std::filesystem::path model, artifact_directory, template_file, trace_prefix, dynamic_record, final_activation;
  std::filesystem::path record() const;
  std::filesystem::path canonical_codeword(std::uint32_t bank) const;
  std::filesystem::path row_major_codeword(std::uint32_t bank) const;
  std::filesystem::path tree(std::uint32_t bank) const;
  std::filesystem::path trace(std::uint32_t bank) const;
};

struct ProverWorld {
  consensus::V4Shape shape;
  // The test pins of the world: production's chosen constants, the world's model-manifest and
  // fixed-artifact record digests, and as mainnet (the template's network) the network the
  // launch authority's test world derives from those two: the pins of build_test_world(record).
  pins::Pins pins;
  WorldPaths paths;
  verify::reference::Model model;
  consensus::BrightweaveV4FixedArtifactRecordV1 record;
  // The fixed components of the banks (rows and full trees as the record commits to them).
  std::vector<verify::reference::Component> fixed;
  consensus::BlockChallenge challenge;
  std::uint64_t nonce = 0;
  Hash32 challenge_digest{};
  std::vector<field::kb31_t> final_activation;
  // The dynamic commitments as canonical words, banks in order.
  std::array<std::array<std::uint32_t, 8>, 3> dynamic_commitments{};
};

// Writes every file of the world into `directory` (which must exist).
ProverWorld write_prover_world(const std::filesystem::path& directory, const consensus::V4Shape& shape = kTinyShape,
                               std::uint64_t seed = 1);

// The dynamic commitments (canonical words, banks in order) of the three trace files
// "<prefix>-bank<k>-dynamic.bin" of a replay at `shape`, committed as the world commits its own
// traces; a missing or short file is fatal (test code).
std::array<std::array<std::uint32_t, 8>, 3> commit_dynamic_traces(const std::filesystem::path& trace_prefix,
                                                                  const consensus::V4Shape& shape = kTinyShape);
// The dynamic commitment record's JSON text.
std::string dynamic_record_json(const std::array<std::array<std::uint32_t, 8>, 3>& commitments);

// Writes bytes to a file, replacing it; a failure is fatal (test code).
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// The whole content of a file (empty when it cannot be read).
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace vask::prover::testing
