// The block proof: the version-tagged proof of work a block carries, one variant per
// proof-of-work version. No variant holds the network identifier (it travels on the wire only).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "common/bytes.h"
#include "consensus/digest_sink.h"

namespace vask::consensus {

// Version 1 (`BrightweaveProof`): a model derived from a seed.
struct BrightweaveProof {
  std::uint32_t algorithm_version = 0;
  std::uint32_t model_version = 0;
  std::uint64_t nonce = 0;
  Hash32 model_root{};
  Hash32 output_digest{};
  Hash32 work_digest{};
  bool operator==(const BrightweaveProof&) const = default;
};
struct BlockProofV2 {
  std::uint32_t algorithm_version = 0;
  std::uint32_t proof_version = 0;
  std::uint64_t nonce = 0;
  Hash32 model_manifest_digest{};
  Hash32 challenge_digest{};
  Hash32 final_activation_digest{};
  Hash32 work_digest{};
  bool operator==(const BlockProofV2&) const = default;
};
struct BlockProofV3 {
  std::uint32_t algorithm_version = 0;
  std::uint32_t proof_version = 0;
  std::uint64_t nonce = 0;
  Hash32 model_manifest_digest{};
  Hash32 challenge_digest{};
  Hash32 final_activation_digest{};
  Hash32 work_digest{};
  Bytes structured_proof;
  bool operator==(const BlockProofV3&) const = default;
};
struct BlockProofV4 {
  std::uint32_t algorithm_version = 4;
  std::uint32_t proof_version = 1;
  std::uint64_t nonce = 0;
  Hash32 proof_system_digest{};
  Hash32 model_manifest_digest{};
  Hash32 challenge_digest{};
  Hash32 final_activation_digest{};
  Hash32 work_digest{};
  Bytes transparent_proof;
  bool operator==(const BlockProofV4&) const = default;
};

struct BlockProof {
  using V1 = BrightweaveProof;
  using V2 = BlockProofV2;
  using V3 = BlockProofV3;
  using V4 = BlockProofV4;

  std::variant<V1, V2, V3, V4> value;

  // The version tag: 1 to 4.
  std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index() + 1); }

  // Feeds the proof into a hasher (or recorder): the u16 version tag, the fields in order
  // (integers little-endian), and for V3 and V4 the proof bytes behind their u64 length.
  void absorb(DigestSink& sink) const;

  bool operator==(const BlockProof&) const = default;
  std::string debug() const;
};

}  // namespace vask::consensus
