// Host reference prover: a whole V4 proof at a small shape. Test support only, never linked into
// a program.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "consensus/v4_proof_records.h"
#include "reference/basefold.h"
#include "verify/v4_verifier.h"

namespace vask::verify::reference {

using consensus::BrightweaveV4TransparentProof;
// ---------------------------------------------------------------------------------------------
// A whole proof at a small shape.
struct Model {
  Bytes base_input;                 // rows x dimension bytes, each 0..250
  std::vector<Bytes> bank_weights;  // per bank: index c + dim·k + dim²·l, each 0..250
  static Model random(const V4Shape& shape, std::uint64_t seed);
};

// The public initial activation: (base byte - 125 + input mask)^3 per entry, rows x dimension.
std::vector<kb31_t> initial_activation(const V4Shape& shape, const Bytes& base_input, const Hash32& challenge_digest);

// The replay of one bank from its input activation: activations out[l] and preactivations pre[l]
// (rows x dimension, row-major) and the bank's dynamic table, index c + D·r + R·D·l + R·D·L·t.
struct BankTrace {
  std::vector<std::vector<kb31_t>> pre;
  std::vector<std::vector<kb31_t>> out;
  std::vector<kb31_t> dynamic_table;
};
BankTrace replay_bank(const V4Shape& shape, const Bytes& weights, const Hash32& challenge_digest, std::uint32_t bank,
                      const std::vector<kb31_t>& boundary);

// The committed fixed component of one bank: its weights as field values, split into columns of
// 2^column_log_height entries, encoded and committed.
Component commit_weights(const V4Shape& shape, const Bytes& bank_weights);

struct ProvedInstance {
  BrightweaveV4TranscriptStatement statement;
  std::vector<KbDigest> fixed_commitments;
  BrightweaveV4TransparentProof proof;
};

struct ProverOptions {
  // When set, repetition 0 of this bank claims a boundary value one above the true one and proves
  // its shift relation for that value anyway (by moving layer 0's activation at the shift point),
  // so the shift sumcheck is consistent and only the boundary itself is false.
  int forge_boundary_bank = -1;
  // When not empty, bank b's BaseFold proof uses witnesses[b] (checked) instead of the first
  // passing ones, as a proof made elsewhere did.
  std::vector<BasefoldWitnesses> witnesses = {};
};

// One bank's relation proofs: the two repetitions (matrix, shift, cubic), driving `transcript`
// from its current state, the ten claims on the bank's own polynomials in the order they arise,
// and for banks after the first the claim per repetition on the previous bank's last activation.
struct BankRelations {
  std::array<consensus::BrightweaveV4RelationRepetitionProof, V4Shape::kRepetitions> repetitions;
  std::vector<BrightweaveV4OpeningClaim> claims;
  std::vector<BrightweaveV4OpeningClaim> boundary_claims;
};
BankRelations prove_bank_relations(const V4Shape& shape, const Bytes& weights, const Hash32& challenge_digest,
                                   std::uint32_t bank, const std::vector<kb31_t>& boundary, const BankTrace& trace,
                                   Transcript& transcript, const ProverOptions& options = {});

// Replays the model for a random challenge digest, commits and proves every stage in the schedule.
ProvedInstance prove_v4(const V4Shape& shape, const Model& model, std::uint64_t seed,
                        const ProverOptions& options = {});

// Proves a given statement from given bank traces, bank 0 first (a replay of the statement's
// challenge digest made elsewhere): bank 0 starts from the public initial activation, every later
// bank from its predecessor's last activation, and the proof's final activation is the last bank's.
// The traces are taken as they are, so a replay that breaks a relation gives a proof the verifier
// refuses.
ProvedInstance prove_v4_statement(const V4Shape& shape, const Model& model,
                                  const BrightweaveV4TranscriptStatement& statement,
                                  const std::vector<BankTrace>& traces, const ProverOptions& options = {});

// Replays `model` for the statement's challenge digest and proves that replay against the
// statement through `prove_v4_statement` (the statement's final-activation and work digests
// must be those of the replay's final activation).
ProvedInstance prove_v4_for_statement(const V4Shape& shape, const Model& model,
                                      const BrightweaveV4TranscriptStatement& statement,
                                      const ProverOptions& options = {});

// The statement of a proof of `final_activation` (every digest consistent, the proof-system digest
// the compiled one).
BrightweaveV4TranscriptStatement make_statement(const Hash32& challenge_digest,
                                                std::span<const kb31_t> final_activation, std::uint64_t seed);

}  // namespace vask::verify::reference
