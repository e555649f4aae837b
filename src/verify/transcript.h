// The Fiat-Shamir transcript of a V4 transparent proof: the public statement and its digest, the
// seeding of the duplex challenger, the commitment binding and the relation-index binding.
//
// Encodings when something is absorbed: an unsigned integer n is one element of value n; a byte
// string (a domain tag, the statement digest) is its length, then one element per byte; a
// commitment is its 8 elements; an extension element its 4 coordinates, c0 first. A sampled
// extension element is 4 samples (c0..c3), a sampled point of n coordinates n such elements,
// coordinate 0 first. The prover drives the same transcript step for step.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"
#include "consensus/block.h"
#include "consensus/digest_sink.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"
#include "field/challenger.h"
#include "verify/v4_errors.h"

namespace vask::verify {

using consensus::KbDigest;
using consensus::V4Shape;
using field::kb31_extension_t;
using field::kb31_t;

// One transcript belongs to one verification run (or one proof job) and is passed by reference
// through every step.
using Transcript = field::Challenger;

inline constexpr std::string_view kV4TranscriptStatementContext = "LanternHollow/Brightweave/V4/TranscriptStatement/v1";

// Domain tags, each absorbed as a tagged byte string.
inline constexpr std::string_view kV4CommitmentsTag = "LanternHollow/Brightweave/V4/Commitments/v1";
inline constexpr std::string_view kV4MatrixPointTag = "LanternHollow/Brightweave/V4/MatrixPoint/v1";
inline constexpr std::string_view kV4MatrixProofTag = "LanternHollow/Brightweave/V4/MatrixProof/v1";
inline constexpr std::string_view kV4ShiftProofTag = "LanternHollow/Brightweave/V4/ShiftProof/v1";
inline constexpr std::string_view kV4CubicPointTag = "LanternHollow/Brightweave/V4/CubicPoint/v1";
inline constexpr std::string_view kV4CubicProofTag = "LanternHollow/Brightweave/V4/CubicProof/v1";
inline constexpr std::string_view kV4FinalPointTag = "LanternHollow/Brightweave/V4/FinalPoint/v1";
inline constexpr std::string_view kV4OpeningReductionTag = "LanternHollow/Brightweave/V4/OpeningReduction/v2";

// The public statement of one proof.
struct BrightweaveV4TranscriptStatement {
  Hash32 proof_system_digest{};
  Hash32 model_manifest_digest{};
  Hash32 challenge_digest{};
  Hash32 final_activation_digest{};
  Hash32 work_digest{};
  consensus::BlockChallenge challenge{};
  std::uint64_t nonce = 0;
  std::uint32_t algorithm_version = 0;
  std::uint32_t proof_version = 0;

  // Writes the statement digest's input: u32 1, the challenge fields in declaration order, the
  // two versions, the nonce, then the five digests.
  void absorb(consensus::DigestSink& sink) const;
  // The statement digest; never fails and checks nothing.
  Hash32 digest() const;

  bool operator==(const BrightweaveV4TranscriptStatement&) const = default;
};

// Absorbs a byte string (a domain tag) as its length, then one element per byte.
void observe_tag(Transcript& transcript, std::string_view tag);

// A fresh challenger that has absorbed the statement digest as a tagged byte string.
Transcript brightweave_v4_transcript(const BrightweaveV4TranscriptStatement& statement);

// Absorbs the commitment tag, then fixed 0, dynamic 0, fixed 1, dynamic 1, ... (8 elements each).
// Both lists hold one commitment per bank; lists of different lengths are a broken invariant.
void bind_brightweave_v4_commitments(Transcript& transcript, std::span<const KbDigest> fixed,
                                     std::span<const KbDigest> dynamic);

// Starts every point sampler: `Index` (absorbing nothing) for a bank or repetition outside the
// shape; otherwise absorbs the tag, the bank and the repetition.
Result<void, BrightweaveV4RelationError> observe_relation_index(Transcript& transcript, std::string_view tag,
                                                                std::uint32_t bank, std::uint32_t repetition,
                                                                const V4Shape& shape = consensus::kProductionV4Shape);

}  // namespace vask::verify
