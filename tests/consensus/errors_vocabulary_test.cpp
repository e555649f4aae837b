// Every variant of every table-driven error type: message, debug form and source, with sample
// carried values. The expected rows are the vocabulary's documented texts written out literally,
// one per variant (placeholders filled with the sample values); they are never read from, or
// generated out of, the code's own variant tables, so a changed table entry fails here.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "consensus/errors_dory_components.h"
#include "consensus/errors_v3.h"
#include "consensus/errors_v4_proof.h"

namespace vask::consensus {
namespace {

// Stands in for an operating-system I/O error.
struct TestIoError final : Error {
  // An OS-style error text, so rows that wrap an I/O failure can check the exact "prefix: text"
  // message and see this text reported as the source.
  std::string message() const override { return "No such file or directory (os error 2)"; }
  // Debug form that wrapping kinds nest inside their own, as in ScratchSpaceQuery(Os { code: 2 }).
  std::string debug() const override { return "Os { code: 2 }"; }
};

// One expected variant: how to build it and the texts it must show. Each table below holds one Row
// per variant of a single error type.
struct Row {
  // A factory rather than a stored error, so each row builds its error at check time. share_error
  // turns the concrete error into the ErrorPtr that check_rows reads through the Error interface.
  std::function<ErrorPtr()> make;
  // Exact message(). A wrapping kind shows its own prefix, then ": ", then the inner message.
  const char* message;
  // Exact debug(). This is the bare kind name for plain kinds, Kind(inner debug) for wrapping
  // kinds, Kind { field: value } for numeric values, and Kind("escaped text") for strings.
  const char* debug;
  const char* source_message;  // null: no source
};

// Takes the array by reference, so N is the table length and no count needs to be passed.
template <std::size_t N>
void check_rows(const Row (&rows)[N]) {
  for (const Row& r : rows) {
    // A fresh error per row; it lives only for this iteration.
    const ErrorPtr e = r.make();
    EXPECT_EQ(e->message(), r.message);
    EXPECT_EQ(e->debug(), r.debug);
    // Only the first link is checked. For a wrapping kind, source() must be the carried inner
    // error and its message must equal source_message. Deeper links are walked by the chain tests
    // near the end.
    if (r.source_message == nullptr) {
      EXPECT_EQ(e->source(), nullptr) << r.debug;
    } else {
      // The ASSERT returns from check_rows, not just this iteration, so the table's remaining rows
      // are skipped rather than dereferencing a null source.
      ASSERT_NE(e->source(), nullptr) << r.debug;
      EXPECT_EQ(e->source()->message(), r.source_message);
    }
  }
}

TEST(ErrorVocabulary, BrightweaveV4RelationError) {
  using K = BrightweaveV4RelationErrorKind;
  // Five plain kinds, so every source is null.
  const Row rows[] = {
      {[] { return share_error(BrightweaveV4RelationError(K::Index)); },
       "V4 relation index is outside the pinned bank or repetition count", "Index", nullptr},
      {[] { return share_error(BrightweaveV4RelationError(K::Shape)); },
       "V4 relation point or proof has the wrong shape", "Shape", nullptr},
      {[] { return share_error(BrightweaveV4RelationError(K::Claim)); },
       "V4 relation claim does not match its public reduction", "Claim", nullptr},
      {[] { return share_error(BrightweaveV4RelationError(K::Sumcheck)); }, "V4 relation sumcheck failed", "Sumcheck",
       nullptr},
      {[] { return share_error(BrightweaveV4RelationError(K::Terminal)); }, "V4 relation terminal identity failed",
       "Terminal", nullptr},
  };
  // variant_count() must equal the row count, so adding a kind without a row fails here. The
  // message and debug columns show which kind each row covers.
  EXPECT_EQ(BrightweaveV4RelationError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BrightweaveV4VerifierError) {
  using K = BrightweaveV4VerifierErrorKind;
  // Six plain verifier kinds. Statement here differs in wording from the proof error's Statement
  // below.
  const Row rows[] = {
      {[] { return share_error(BrightweaveV4VerifierError(K::Statement)); },
       "V4 public statement does not match the pinned proof system", "Statement", nullptr},
      {[] { return share_error(BrightweaveV4VerifierError(K::OpeningShape)); },
       "V4 opening reduction has an invalid shape", "OpeningShape", nullptr},
      {[] { return share_error(BrightweaveV4VerifierError(K::OpeningClaim)); },
       "V4 opening reduction does not match the claimed value", "OpeningClaim", nullptr},
      {[] { return share_error(BrightweaveV4VerifierError(K::OpeningSumcheck)); },
       "V4 opening reduction sumcheck failed", "OpeningSumcheck", nullptr},
      {[] { return share_error(BrightweaveV4VerifierError(K::OpeningTerminal)); },
       "V4 opening reduction terminal relation failed", "OpeningTerminal", nullptr},
      {[] { return share_error(BrightweaveV4VerifierError(K::Basefold)); }, "V4 BaseFold opening failed", "Basefold",
       nullptr},
  };
  EXPECT_EQ(BrightweaveV4VerifierError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BrightweaveV4ProofError) {
  using K = BrightweaveV4ProofErrorKind;
  // Four plain kinds and two wrapping kinds, Relation and Opening.
  const Row rows[] = {
      {[] { return share_error(BrightweaveV4ProofError(K::Statement)); },
       "V4 proof statement does not match the pinned network and proof system", "Statement", nullptr},
      {[] { return share_error(BrightweaveV4ProofError(K::Shape)); },
       "V4 proof or model input has the wrong production shape", "Shape", nullptr},
      {[] { return share_error(BrightweaveV4ProofError(K::Value)); },
       "V4 proof contains an invalid model or field value", "Value", nullptr},
      {[] { return share_error(BrightweaveV4ProofError(K::FinalActivationDigest)); },
       "V4 final activation digest does not match its canonical field vector", "FinalActivationDigest", nullptr},
      {[] {
         // The message is "V4 relation verification failed: " plus the relation error's message.
         // The debug is Relation(Index), and the source is the relation error itself, whose
         // message is the third text.
         return share_error(
             BrightweaveV4ProofError(K::Relation, BrightweaveV4RelationError(BrightweaveV4RelationErrorKind::Index)));
       },
       "V4 relation verification failed: V4 relation index is outside the pinned bank or repetition count",
       "Relation(Index)", "V4 relation index is outside the pinned bank or repetition count"},
      {[] {
         // Opening carries a verifier error. Its inner Statement text differs from this type's own
         // Statement row.
         return share_error(BrightweaveV4ProofError(
             K::Opening, BrightweaveV4VerifierError(BrightweaveV4VerifierErrorKind::Statement)));
       },
       "V4 opening verification failed: V4 public statement does not match the pinned proof system",
       "Opening(Statement)", "V4 public statement does not match the pinned proof system"},
  };
  EXPECT_EQ(BrightweaveV4ProofError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BlsDorySharedLayoutError) {
  using K = BlsDorySharedLayoutErrorKind;
  // Six wrapping kinds (Aggregate, Transition, Range, Matrix, Wiring, OutputBridge) and thirteen
  // plain ones, nineteen rows in all. Each inner text here is the same string pinned in that inner
  // type's own table further down.
  const Row rows[] = {
      {[] {
         // Aggregate's prefix is "shared Dory layout projection failed".
         return share_error(BlsDorySharedLayoutError(
             K::Aggregate, BlsDoryAggregateError(BlsDoryAggregateErrorKind::NotProductionReady)));
       },
       "shared Dory layout projection failed: the BLS12-381 Dory aggregate is not production ready",
       "Aggregate(NotProductionReady)", "the BLS12-381 Dory aggregate is not production ready"},
      {[] {
         // The Transition and Range prefixes name the checkpoint ("transition arithmetic" and
         // "transition range") rather than the inner type.
         return share_error(BlsDorySharedLayoutError(
             K::Transition, BlsDoryTransitionError(BlsDoryTransitionErrorKind::InvalidDimensions)));
       },
       "transition arithmetic checkpoint failed: packed transition dimensions overflow or exceed this checkpoint",
       "Transition(InvalidDimensions)", "packed transition dimensions overflow or exceed this checkpoint"},
      {[] {
         // Range wraps a BlsDoryRangeLogUpError. The longest-chain test starts from this same
         // kind.
         return share_error(
             BlsDorySharedLayoutError(K::Range, BlsDoryRangeLogUpError(BlsDoryRangeLogUpErrorKind::InvalidDimensions)));
       },
       "transition range checkpoint failed: packed range dimensions overflow or exceed this checkpoint",
       "Range(InvalidDimensions)", "packed range dimensions overflow or exceed this checkpoint"},
      {[] {
         // Matrix and Wiring follow the same prefix, colon, inner-message pattern, each with its
         // own checkpoint error type.
         return share_error(
             BlsDorySharedLayoutError(K::Matrix, BlsDoryMatrixError(BlsDoryMatrixErrorKind::InvalidDimensions)));
       },
       "matrix checkpoint failed: padded matrix dimensions overflow or exceed this checkpoint",
       "Matrix(InvalidDimensions)", "padded matrix dimensions overflow or exceed this checkpoint"},
      {[] {
         return share_error(
             BlsDorySharedLayoutError(K::Wiring, BlsDoryWiringError(BlsDoryWiringErrorKind::InvalidDimensions)));
       },
       "wiring checkpoint failed: packed wiring dimensions overflow or exceed this checkpoint",
       "Wiring(InvalidDimensions)", "packed wiring dimensions overflow or exceed this checkpoint"},
      {[] { return share_error(BlsDorySharedLayoutError(K::TransitionRangeCommitment)); },
       "transition arithmetic and range proofs do not share one commitment", "TransitionRangeCommitment", nullptr},
      {[] { return share_error(BlsDorySharedLayoutError(K::InvalidProofShape)); },
       "shared layout proof has the wrong fixed shape", "InvalidProofShape", nullptr},
      {[] { return share_error(BlsDorySharedLayoutError(K::ProofTooLarge)); }, "shared layout proof is too large",
       "ProofTooLarge", nullptr},
      {[] { return share_error(BlsDorySharedLayoutError(K::InvalidEncoding)); },
       "shared layout proof encoding is non-canonical or malformed", "InvalidEncoding", nullptr},
      {[] { return share_error(BlsDorySharedLayoutError(K::OpeningClaims)); },
       "shared aggregate claims do not match the component transcripts", "OpeningClaims", nullptr},
      {[] { return share_error(BlsDorySharedLayoutError(K::LinkTopology)); },
       "matrix, transition, and wiring statements do not form one canonical topology", "LinkTopology", nullptr},
      {[] { return share_error(BlsDorySharedLayoutError(K::LinkEvaluation)); },
       "cross-component equality opening evaluations do not match", "LinkEvaluation", nullptr},
      {[] { return share_error(BlsDorySharedLayoutError(K::FixedModelIdentity)); },
       "the pinned BLS fixed-model identity is invalid or mismatched", "FixedModelIdentity", nullptr},
      {[] { return share_error(BlsDorySharedLayoutError(K::V3Context)); },
       "the authenticated Dory V3 shared-layout context is invalid or mismatched", "V3Context", nullptr},
      {[] { return share_error(BlsDorySharedLayoutError(K::FixedModelCommitment)); },
       "the proof does not use the pinned BLS fixed-model commitments", "FixedModelCommitment", nullptr},
      {[] { return share_error(BlsDorySharedLayoutError(K::ExecutionArtifact)); },
       "authenticated execution-accumulator artifact failed", "ExecutionArtifact", nullptr},
      {[] { return share_error(BlsDorySharedLayoutError(K::FinalActivation)); },
       "the final activation cannot be derived as canonical bytes", "FinalActivation", nullptr},
      {[] {
         // OutputBridge wraps the bridge error, whose Shape text also appears under the candidate
         // error's OutputBridge.
         return share_error(
             BlsDorySharedLayoutError(K::OutputBridge, BlsDoryOutputBridgeError(BlsDoryOutputBridgeErrorKind::Shape)));
       },
       "the final-output bridge statement is invalid: the final-output bridge has an invalid table or point shape",
       "OutputBridge(Shape)", "the final-output bridge has an invalid table or point shape"},
      {[] { return share_error(BlsDorySharedLayoutError(K::NotProductionReady)); },
       "the shared BLS12-381 layout is not production ready", "NotProductionReady", nullptr},
  };
  // Nineteen rows.
  EXPECT_EQ(BlsDorySharedLayoutError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BlsDoryAggregateError) {
  using K = BlsDoryAggregateErrorKind;
  const Row rows[] = {
      {[] { return share_error(BlsDoryAggregateError(K::NotProductionReady)); },
       "the BLS12-381 Dory aggregate is not production ready", "NotProductionReady", nullptr},
      {[] { return share_error(BlsDoryAggregateError(K::PublicBindingTooLarge)); },
       "public binding exceeds the aggregate limit", "PublicBindingTooLarge", nullptr},
      {[] { return share_error(BlsDoryAggregateError(K::InvalidClaimCount)); },
       "claim count is outside the aggregate limit", "InvalidClaimCount", nullptr},
      {[] { return share_error(BlsDoryAggregateError(K::InvalidDimension)); },
       "polynomial or point dimension is outside the aggregate limit", "InvalidDimension", nullptr},
      {[] { return share_error(BlsDoryAggregateError(K::InvalidCoefficientCount)); },
       "polynomial coefficient count does not match its dimensions", "InvalidCoefficientCount", nullptr},
      {[] { return share_error(BlsDoryAggregateError(K::MixedStatement)); },
       "all aggregate inputs must use one setup identity and matrix layout", "MixedStatement", nullptr},
      {[] { return share_error(BlsDoryAggregateError(K::InvalidSetup)); },
       "deterministic setup identity or verifier precomputation is inconsistent", "InvalidSetup", nullptr},
      {[] { return share_error(BlsDoryAggregateError(K::InvalidProofShape)); },
       "proof header or fixed shape is invalid", "InvalidProofShape", nullptr},
      {[] { return share_error(BlsDoryAggregateError(K::InvalidEncoding)); },
       "proof encoding is non-canonical or malformed", "InvalidEncoding", nullptr},
      {[] { return share_error(BlsDoryAggregateError(K::SumcheckFailed)); }, "sumcheck relation failed",
       "SumcheckFailed", nullptr},
      {[] { return share_error(BlsDoryAggregateError(K::ProverStorage)); },
       "authenticated prover scratch storage failed", "ProverStorage", nullptr},
      {[] { return share_error(BlsDoryAggregateError(K::Cancelled)); },
       "BLS12-381 Dory proof construction was cancelled", "Cancelled", nullptr},
      {[] { return share_error(BlsDoryAggregateError(K::CoefficientSource)); }, "coefficient row source failed",
       "CoefficientSource", nullptr},
      {[] { return share_error(BlsDoryAggregateError(K::Dory, std::string("bad \"hex\" \\ here"))); },
       "Dory operation failed: bad \"hex\" \\ here", "Dory(\"bad \\\"hex\\\" \\\\ here\")", nullptr},
  };
  // Fourteen rows.
  EXPECT_EQ(BlsDoryAggregateError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BlsDoryTransitionError) {
  using K = BlsDoryTransitionErrorKind;
  // Two wrapping kinds, Structured around a StructuredTransitionError and Aggregate around an
  // aggregate error, then twelve plain kinds.
  const Row rows[] = {
      {[] {
         // The inner InvalidDimensions text ("must be nonzero powers of two") differs from this
         // type's own InvalidDimensions row, which speaks of packed dimensions overflowing.
         return share_error(BlsDoryTransitionError(
             K::Structured, StructuredTransitionError(StructuredTransitionErrorKind::InvalidDimensions)));
       },
       "structured transition input is invalid: transition dimensions must be nonzero powers of two",
       "Structured(InvalidDimensions)", "transition dimensions must be nonzero powers of two"},
      {[] {
         // The prefix "Dory opening authentication failed" is shared by the transition, range,
         // matrix and wiring errors, as StatedExamples checks.
         return share_error(BlsDoryTransitionError(
             K::Aggregate, BlsDoryAggregateError(BlsDoryAggregateErrorKind::NotProductionReady)));
       },
       "Dory opening authentication failed: the BLS12-381 Dory aggregate is not production ready",
       "Aggregate(NotProductionReady)", "the BLS12-381 Dory aggregate is not production ready"},
      {[] { return share_error(BlsDoryTransitionError(K::InvalidDimensions)); },
       "packed transition dimensions overflow or exceed this checkpoint", "InvalidDimensions", nullptr},
      {[] { return share_error(BlsDoryTransitionError(K::InvalidProofShape)); },
       "scalar transition proof has the wrong fixed shape", "InvalidProofShape", nullptr},
      {[] { return share_error(BlsDoryTransitionError(K::RoundClaim)); },
       "transition round does not preserve the current claim", "RoundClaim", nullptr},
      {[] { return share_error(BlsDoryTransitionError(K::TerminalClaim)); }, "transition terminal relation is invalid",
       "TerminalClaim", nullptr},
      {[] { return share_error(BlsDoryTransitionError(K::MaskPolynomial)); },
       "transition mask opening does not equal the challenge-derived polynomial", "MaskPolynomial", nullptr},
      {[] { return share_error(BlsDoryTransitionError(K::Transcript)); }, "transition transcript digest mismatch",
       "Transcript", nullptr},
      {[] { return share_error(BlsDoryTransitionError(K::Opening)); },
       "Dory claims do not match the transition terminal evaluations", "Opening", nullptr},
      {[] { return share_error(BlsDoryTransitionError(K::PublicBindingTooLarge)); },
       "transition public binding exceeds the bounded transcript limit", "PublicBindingTooLarge", nullptr},
      {[] { return share_error(BlsDoryTransitionError(K::ProofTooLarge)); },
       "transition proof exceeds the network payload cap", "ProofTooLarge", nullptr},
      {[] { return share_error(BlsDoryTransitionError(K::InvalidEncoding)); },
       "transition proof encoding is malformed or non-canonical", "InvalidEncoding", nullptr},
      {[] { return share_error(BlsDoryTransitionError(K::ExecutionArtifact)); },
       "authenticated execution-accumulator artifact failed", "ExecutionArtifact", nullptr},
      {[] { return share_error(BlsDoryTransitionError(K::NotProductionReady)); },
       "the BLS12-381 transition checkpoint is not production ready", "NotProductionReady", nullptr},
  };
  EXPECT_EQ(BlsDoryTransitionError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BlsDoryRangeLogUpError) {
  using K = BlsDoryRangeLogUpErrorKind;
  // Three wrapping kinds (Structured, Transition, Aggregate) and eleven plain kinds, fourteen in
  // all.
  const Row rows[] = {
      {[] {
         return share_error(BlsDoryRangeLogUpError(
             K::Structured, StructuredTransitionError(StructuredTransitionErrorKind::InvalidDimensions)));
       },
       "structured transition input is invalid: transition dimensions must be nonzero powers of two",
       "Structured(InvalidDimensions)", "transition dimensions must be nonzero powers of two"},
      {[] {
         // This Transition prefix reads "scalar transition witness conversion failed". It differs
         // from the shared-layout Transition prefix, although both carry the same inner error
         // type.
         return share_error(BlsDoryRangeLogUpError(
             K::Transition, BlsDoryTransitionError(BlsDoryTransitionErrorKind::InvalidDimensions)));
       },
       "scalar transition witness conversion failed: packed transition dimensions overflow or exceed this checkpoint",
       "Transition(InvalidDimensions)", "packed transition dimensions overflow or exceed this checkpoint"},
      {[] {
         // Aggregate uses the shared checkpoint prefix.
         return share_error(BlsDoryRangeLogUpError(
             K::Aggregate, BlsDoryAggregateError(BlsDoryAggregateErrorKind::NotProductionReady)));
       },
       "Dory opening authentication failed: the BLS12-381 Dory aggregate is not production ready",
       "Aggregate(NotProductionReady)", "the BLS12-381 Dory aggregate is not production ready"},
      {[] { return share_error(BlsDoryRangeLogUpError(K::InvalidDimensions)); },
       "packed range dimensions overflow or exceed this checkpoint", "InvalidDimensions", nullptr},
      {[] { return share_error(BlsDoryRangeLogUpError(K::InvalidProofShape)); },
       "range LogUp proof has the wrong fixed shape", "InvalidProofShape", nullptr},
      {[] { return share_error(BlsDoryRangeLogUpError(K::ChallengeCollision)); },
       "a Fiat-Shamir lookup denominator is zero", "ChallengeCollision", nullptr},
      {[] { return share_error(BlsDoryRangeLogUpError(K::RoundClaim)); },
       "range LogUp sumcheck does not preserve its claim", "RoundClaim", nullptr},
      {[] { return share_error(BlsDoryRangeLogUpError(K::TerminalClaim)); }, "range LogUp terminal relation is invalid",
       "TerminalClaim", nullptr},
      {[] { return share_error(BlsDoryRangeLogUpError(K::Transcript)); }, "range LogUp transcript digest mismatch",
       "Transcript", nullptr},
      {[] { return share_error(BlsDoryRangeLogUpError(K::Opening)); },
       "Dory claims do not match the range LogUp evaluations", "Opening", nullptr},
      {[] { return share_error(BlsDoryRangeLogUpError(K::PublicBindingTooLarge)); },
       "range LogUp public binding exceeds the bounded transcript limit", "PublicBindingTooLarge", nullptr},
      {[] { return share_error(BlsDoryRangeLogUpError(K::ProofTooLarge)); },
       "range LogUp proof exceeds the network payload cap", "ProofTooLarge", nullptr},
      {[] { return share_error(BlsDoryRangeLogUpError(K::InvalidEncoding)); },
       "range LogUp proof encoding is malformed or non-canonical", "InvalidEncoding", nullptr},
      {[] { return share_error(BlsDoryRangeLogUpError(K::NotProductionReady)); },
       "the BLS12-381 range LogUp checkpoint is not production ready", "NotProductionReady", nullptr},
  };
  // Fourteen rows.
  EXPECT_EQ(BlsDoryRangeLogUpError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BlsDoryMatrixError) {
  using K = BlsDoryMatrixErrorKind;
  // Structured here wraps a StructuredSumcheckError, not a transition error. Eleven plain kinds
  // follow, thirteen rows in all.
  const Row rows[] = {
      {[] {
         // The inner text is StructuredSumcheckError's own InvalidDimensions message, which is
         // pinned again in that type's table.
         return share_error(BlsDoryMatrixError(
             K::Structured, StructuredSumcheckError(StructuredSumcheckErrorKind::InvalidDimensions)));
       },
       "structured matrix input is invalid: matrix dimensions must be nonzero powers of two",
       "Structured(InvalidDimensions)", "matrix dimensions must be nonzero powers of two"},
      {[] {
         return share_error(
             BlsDoryMatrixError(K::Aggregate, BlsDoryAggregateError(BlsDoryAggregateErrorKind::NotProductionReady)));
       },
       "Dory opening authentication failed: the BLS12-381 Dory aggregate is not production ready",
       "Aggregate(NotProductionReady)", "the BLS12-381 Dory aggregate is not production ready"},
      {[] { return share_error(BlsDoryMatrixError(K::InvalidDimensions)); },
       "padded matrix dimensions overflow or exceed this checkpoint", "InvalidDimensions", nullptr},
      {[] { return share_error(BlsDoryMatrixError(K::InvalidProofShape)); },
       "scalar matrix proof has the wrong fixed shape", "InvalidProofShape", nullptr},
      {[] { return share_error(BlsDoryMatrixError(K::RoundClaim)); },
       "matrix sumcheck round does not preserve the current claim", "RoundClaim", nullptr},
      {[] { return share_error(BlsDoryMatrixError(K::TerminalClaim)); }, "matrix terminal product relation is invalid",
       "TerminalClaim", nullptr},
      {[] { return share_error(BlsDoryMatrixError(K::Transcript)); }, "matrix transcript digest mismatch", "Transcript",
       nullptr},
      {[] { return share_error(BlsDoryMatrixError(K::Opening)); }, "Dory claims do not match the matrix evaluations",
       "Opening", nullptr},
      {[] { return share_error(BlsDoryMatrixError(K::PublicBindingTooLarge)); },
       "matrix public binding exceeds the bounded transcript limit", "PublicBindingTooLarge", nullptr},
      {[] { return share_error(BlsDoryMatrixError(K::ProofTooLarge)); }, "matrix proof exceeds the network payload cap",
       "ProofTooLarge", nullptr},
      {[] { return share_error(BlsDoryMatrixError(K::InvalidEncoding)); },
       "matrix proof encoding is malformed or non-canonical", "InvalidEncoding", nullptr},
      {[] { return share_error(BlsDoryMatrixError(K::ExecutionArtifact)); },
       "authenticated execution-accumulator artifact failed", "ExecutionArtifact", nullptr},
      {[] { return share_error(BlsDoryMatrixError(K::NotProductionReady)); },
       "the BLS12-381 matrix checkpoint is not production ready", "NotProductionReady", nullptr},
  };
  // Thirteen rows.
  EXPECT_EQ(BlsDoryMatrixError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BlsDoryWiringError) {
  using K = BlsDoryWiringErrorKind;
  // Structured wraps a StructuredWiringError. Ten plain kinds follow, with WiringIdentity in place
  // of round and terminal claims, twelve rows in all.
  const Row rows[] = {
      {[] {
         // The inner text speaks of layer and cell axes rather than powers of two alone, matching
         // StructuredWiringError's own row.
         return share_error(
             BlsDoryWiringError(K::Structured, StructuredWiringError(StructuredWiringErrorKind::InvalidDimensions)));
       },
       "structured wiring input is invalid: wiring dimensions must use bounded power-of-two layer and cell axes",
       "Structured(InvalidDimensions)", "wiring dimensions must use bounded power-of-two layer and cell axes"},
      {[] {
         return share_error(
             BlsDoryWiringError(K::Aggregate, BlsDoryAggregateError(BlsDoryAggregateErrorKind::NotProductionReady)));
       },
       "Dory opening authentication failed: the BLS12-381 Dory aggregate is not production ready",
       "Aggregate(NotProductionReady)", "the BLS12-381 Dory aggregate is not production ready"},
      {[] { return share_error(BlsDoryWiringError(K::InvalidDimensions)); },
       "packed wiring dimensions overflow or exceed this checkpoint", "InvalidDimensions", nullptr},
      {[] { return share_error(BlsDoryWiringError(K::InvalidProofShape)); },
       "scalar wiring proof has the wrong fixed shape", "InvalidProofShape", nullptr},
      {[] { return share_error(BlsDoryWiringError(K::WiringIdentity)); },
       "a scalar initialization, successor, or bank-boundary identity failed", "WiringIdentity", nullptr},
      {[] { return share_error(BlsDoryWiringError(K::Transcript)); }, "wiring transcript digest mismatch", "Transcript",
       nullptr},
      {[] { return share_error(BlsDoryWiringError(K::Opening)); }, "Dory claims do not match the wiring evaluations",
       "Opening", nullptr},
      {[] { return share_error(BlsDoryWiringError(K::PublicBindingTooLarge)); },
       "wiring public binding exceeds the bounded transcript limit", "PublicBindingTooLarge", nullptr},
      {[] { return share_error(BlsDoryWiringError(K::ProofTooLarge)); }, "wiring proof exceeds the network payload cap",
       "ProofTooLarge", nullptr},
      {[] { return share_error(BlsDoryWiringError(K::InvalidEncoding)); },
       "wiring proof encoding is malformed or non-canonical", "InvalidEncoding", nullptr},
      {[] { return share_error(BlsDoryWiringError(K::ExecutionArtifact)); },
       "authenticated execution-accumulator artifact failed", "ExecutionArtifact", nullptr},
      {[] { return share_error(BlsDoryWiringError(K::NotProductionReady)); },
       "the BLS12-381 wiring checkpoint is not production ready", "NotProductionReady", nullptr},
  };
  // Twelve rows.
  EXPECT_EQ(BlsDoryWiringError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BlsDoryOutputBridgeError) {
  using K = BlsDoryOutputBridgeErrorKind;
  // Three plain kinds. This type is the inner error carried by OutputBridge in the shared-layout
  // and candidate errors.
  const Row rows[] = {
      {[] { return share_error(BlsDoryOutputBridgeError(K::Shape)); },
       "the final-output bridge has an invalid table or point shape", "Shape", nullptr},
      {[] { return share_error(BlsDoryOutputBridgeError(K::ActivationByte)); },
       "the final activation contains a noncanonical byte", "ActivationByte", nullptr},
      {[] { return share_error(BlsDoryOutputBridgeError(K::Evaluation)); },
       "the final activation does not match the Dory-authenticated evaluation", "Evaluation", nullptr},
  };
  // Three rows.
  EXPECT_EQ(BlsDoryOutputBridgeError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, StructuredTransitionError) {
  using K = StructuredTransitionErrorKind;
  // Eighteen plain kinds and one wrapping kind, Field, which carries a StructuredSumcheckError;
  // nineteen rows in all.
  const Row rows[] = {
      {[] { return share_error(StructuredTransitionError(K::InvalidDimensions)); },
       "transition dimensions must be nonzero powers of two", "InvalidDimensions", nullptr},
      {[] { return share_error(StructuredTransitionError(K::InvalidLength)); },
       "transition witness length does not match the statement", "InvalidLength", nullptr},
      {[] { return share_error(StructuredTransitionError(K::ResearchCap)); },
       "structured transition tables exceed their research element cap", "ResearchCap", nullptr},
      {[] { return share_error(StructuredTransitionError(K::UnsafeIntegerBounds)); },
       "transition bounds do not enforce one canonical prime-field encoding", "UnsafeIntegerBounds", nullptr},
      {[] { return share_error(StructuredTransitionError(K::ValueOutOfRange)); },
       "transition witness value is outside its declared canonical range", "ValueOutOfRange", nullptr},
      {[] { return share_error(StructuredTransitionError(K::ArithmeticOverflow)); },
       "integer arithmetic overflowed while validating the transition statement", "ArithmeticOverflow", nullptr},
      {[] { return share_error(StructuredTransitionError(K::ProtocolVersion)); },
       "structured transition protocol version mismatch", "ProtocolVersion", nullptr},
      {[] { return share_error(StructuredTransitionError(K::OracleCount)); },
       "structured transition proof has the wrong oracle count", "OracleCount", nullptr},
      {[] { return share_error(StructuredTransitionError(K::Commitment)); },
       "structured transition oracle commitment mismatch", "Commitment", nullptr},
      {[] { return share_error(StructuredTransitionError(K::MaskPolynomial)); },
       "transition mask does not match the challenge-derived affine polynomial", "MaskPolynomial", nullptr},
      {[] { return share_error(StructuredTransitionError(K::RoundCount)); },
       "structured transition proof has the wrong number of rounds", "RoundCount", nullptr},
      {[] { return share_error(StructuredTransitionError(K::RoundDegree)); },
       "structured transition round has the wrong polynomial degree", "RoundDegree", nullptr},
      {[] { return share_error(StructuredTransitionError(K::RoundClaim)); },
       "structured transition round does not preserve the current claim", "RoundClaim", nullptr},
      {[] { return share_error(StructuredTransitionError(K::TerminalClaim)); },
       "structured transition terminal constraint claim is invalid", "TerminalClaim", nullptr},
      {[] { return share_error(StructuredTransitionError(K::Opening)); },
       "structured transition terminal opening does not match its table", "Opening", nullptr},
      {[] { return share_error(StructuredTransitionError(K::Transcript)); },
       "structured transition transcript digest mismatch", "Transcript", nullptr},
      {[] { return share_error(StructuredTransitionError(K::ProofTooLarge)); },
       "structured transition proof is larger than its research cap", "ProofTooLarge", nullptr},
      {[] { return share_error(StructuredTransitionError(K::Decode)); },
       "structured transition proof is truncated, malformed, or has trailing bytes", "Decode", nullptr},
      {[] {
         // Field lets a transition error end in a sumcheck error. The four-link chain test relies
         // on this link.
         return share_error(StructuredTransitionError(
             K::Field, StructuredSumcheckError(StructuredSumcheckErrorKind::InvalidDimensions)));
       },
       "structured transition field operation failed: matrix dimensions must be nonzero powers of two",
       "Field(InvalidDimensions)", "matrix dimensions must be nonzero powers of two"},
  };
  // Nineteen rows.
  EXPECT_EQ(StructuredTransitionError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, StructuredWiringError) {
  using K = StructuredWiringErrorKind;
  // Sixteen plain kinds plus Field, seventeen rows in all. ComponentCount compares matrix,
  // transition and wiring counts together.
  const Row rows[] = {
      {[] { return share_error(StructuredWiringError(K::InvalidDimensions)); },
       "wiring dimensions must use bounded power-of-two layer and cell axes", "InvalidDimensions", nullptr},
      {[] { return share_error(StructuredWiringError(K::InvalidLength)); },
       "wiring activation table length does not match the statement", "InvalidLength", nullptr},
      {[] { return share_error(StructuredWiringError(K::ResearchCap)); },
       "structured wiring tables exceed their research element cap", "ResearchCap", nullptr},
      {[] { return share_error(StructuredWiringError(K::UnsafeIntegerBounds)); },
       "wiring activation bounds do not enforce canonical field values", "UnsafeIntegerBounds", nullptr},
      {[] { return share_error(StructuredWiringError(K::ValueOutOfRange)); },
       "wiring activation is outside its declared range", "ValueOutOfRange", nullptr},
      {[] { return share_error(StructuredWiringError(K::ArithmeticOverflow)); },
       "integer arithmetic overflowed while validating wiring", "ArithmeticOverflow", nullptr},
      {[] { return share_error(StructuredWiringError(K::ProtocolVersion)); },
       "structured wiring protocol version mismatch", "ProtocolVersion", nullptr},
      {[] { return share_error(StructuredWiringError(K::BankCount)); },
       "structured wiring proof has the wrong bank count", "BankCount", nullptr},
      {[] { return share_error(StructuredWiringError(K::ComponentCount)); },
       "matrix, transition, and wiring component counts do not match", "ComponentCount", nullptr},
      {[] { return share_error(StructuredWiringError(K::EvaluationCount)); },
       "structured wiring proof has the wrong evaluation count", "EvaluationCount", nullptr},
      {[] { return share_error(StructuredWiringError(K::Commitment)); },
       "structured wiring commitment does not match its activation table", "Commitment", nullptr},
      {[] { return share_error(StructuredWiringError(K::WiringIdentity)); },
       "a Brightweave initialization, successor, or bank-boundary identity failed", "WiringIdentity", nullptr},
      {[] { return share_error(StructuredWiringError(K::Opening)); },
       "structured wiring opening does not match its activation table", "Opening", nullptr},
      {[] { return share_error(StructuredWiringError(K::Transcript)); }, "structured wiring transcript digest mismatch",
       "Transcript", nullptr},
      {[] { return share_error(StructuredWiringError(K::ProofTooLarge)); },
       "structured wiring proof is larger than its research cap", "ProofTooLarge", nullptr},
      {[] { return share_error(StructuredWiringError(K::Decode)); },
       "structured wiring proof is truncated, malformed, or has trailing bytes", "Decode", nullptr},
      {[] {
         // Field again wraps a StructuredSumcheckError, now with a wiring prefix.
         return share_error(
             StructuredWiringError(K::Field, StructuredSumcheckError(StructuredSumcheckErrorKind::InvalidDimensions)));
       },
       "structured wiring field operation failed: matrix dimensions must be nonzero powers of two",
       "Field(InvalidDimensions)", "matrix dimensions must be nonzero powers of two"},
  };
  // Seventeen rows.
  EXPECT_EQ(StructuredWiringError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, StructuredSumcheckError) {
  using K = StructuredSumcheckErrorKind;
  // Every one of the seventeen kinds here is plain, so each source is null and any chain that
  // reaches this type ends there.
  const Row rows[] = {
      {[] { return share_error(StructuredSumcheckError(K::InvalidDimensions)); },
       "matrix dimensions must be nonzero powers of two", "InvalidDimensions", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::InvalidLength)); },
       "matrix input length does not match the statement", "InvalidLength", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::ResearchCap)); },
       "structured proof research tables exceed their element cap", "ResearchCap", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::UnsafeIntegerBounds)); },
       "integer bounds do not exclude Goldilocks field wraparound", "UnsafeIntegerBounds", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::ValueOutOfRange)); },
       "matrix value exceeds its declared exact-integer bound", "ValueOutOfRange", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::ArithmeticOverflow)); },
       "integer arithmetic overflowed while validating the statement", "ArithmeticOverflow", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::ProtocolVersion)); },
       "structured proof protocol version mismatch", "ProtocolVersion", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::Commitment)); }, "matrix table commitment mismatch",
       "Commitment", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::NonCanonicalField)); },
       "proof contains a noncanonical extension-field element", "NonCanonicalField", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::RoundCount)); },
       "structured proof has the wrong number of rounds", "RoundCount", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::RoundDegree)); },
       "structured proof round has the wrong polynomial degree", "RoundDegree", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::RoundClaim)); },
       "sumcheck round does not preserve the current claim", "RoundClaim", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::TerminalClaim)); },
       "sumcheck terminal product claim is invalid", "TerminalClaim", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::Opening)); },
       "claimed terminal opening does not match its table", "Opening", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::Transcript)); },
       "structured proof transcript digest mismatch", "Transcript", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::ProofTooLarge)); },
       "structured proof is larger than its research cap", "ProofTooLarge", nullptr},
      {[] { return share_error(StructuredSumcheckError(K::Decode)); },
       "structured proof encoding is truncated, malformed, or has trailing bytes", "Decode", nullptr},
  };
  // Seventeen rows.
  EXPECT_EQ(StructuredSumcheckError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BlsDoryV3CandidateError) {
  using K = BlsDoryV3CandidateErrorKind;
  // Thirty-one kinds with every kind of carried value: none, a wrapped error of many different
  // types, an I/O error, and two byte counts.
  const Row rows[] = {
      {[] { return share_error(BlsDoryV3CandidateError(K::NetworkIdentity)); },
       "the V3 algebraic verifier requires a nonzero network identity", "NetworkIdentity", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::WrongNetwork)); }, "the block belongs to a different network",
       "WrongNetwork", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::ProductionGeometry)); },
       "the commitment record does not describe the exact production geometry", "ProductionGeometry", nullptr},
      {[] {
         // ModelRecord wraps a BlsDoryModelCommitmentRecordError. DoryV3Record further down wraps
         // the separate DoryV3ModelCommitmentRecordError, and each has its own UnsupportedVersion
         // text.
         return share_error(BlsDoryV3CandidateError(
             K::ModelRecord,
             BlsDoryModelCommitmentRecordError(BlsDoryModelCommitmentRecordErrorKind::UnsupportedVersion)));
       },
       "the fixed-model commitment record is invalid: unsupported fixed-model commitment record version",
       "ModelRecord(UnsupportedVersion)", "unsupported fixed-model commitment record version"},
      {[] { return share_error(BlsDoryV3CandidateError(K::Model, ModelBankError(ModelBankErrorKind::Truncated))); },
       "the model manifest or PCS identity is invalid: model bank ended before its canonical payload length",
       "Model(Truncated)", "model bank ended before its canonical payload length"},
      {[] { return share_error(BlsDoryV3CandidateError(K::AlgorithmVersion)); }, "candidate algorithm version mismatch",
       "AlgorithmVersion", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::ProofVersion)); }, "candidate proof version mismatch",
       "ProofVersion", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::ModelManifestDigest)); },
       "candidate model-manifest digest mismatch", "ModelManifestDigest", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::ChallengeDigest)); }, "candidate challenge digest mismatch",
       "ChallengeDigest", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::WorkDigest)); }, "candidate work digest mismatch",
       "WorkDigest", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::HighHash)); },
       "candidate work digest does not meet the block target", "HighHash", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::ProofSize)); },
       "candidate structured proof is empty or exceeds its wire allowance", "ProofSize", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::Payload)); }, "candidate proof envelope is malformed",
       "Payload", nullptr},
      {[] {
         // Mask takes a StructuredTransitionError. The death test passes it an aggregate error
         // instead and expects a fatal stop.
         return share_error(BlsDoryV3CandidateError(
             K::Mask, StructuredTransitionError(StructuredTransitionErrorKind::InvalidDimensions)));
       },
       "candidate mask derivation failed: transition dimensions must be nonzero powers of two",
       "Mask(InvalidDimensions)", "transition dimensions must be nonzero powers of two"},
      {[] {
         // Dory carries the whole shared-layout error, while NativeBlake3 below carries the
         // aggregate error.
         return share_error(BlsDoryV3CandidateError(
             K::Dory, BlsDorySharedLayoutError(BlsDorySharedLayoutErrorKind::TransitionRangeCommitment)));
       },
       "candidate Dory proof failed: transition arithmetic and range proofs do not share one commitment",
       "Dory(TransitionRangeCommitment)", "transition arithmetic and range proofs do not share one commitment"},
      {[] {
         return share_error(BlsDoryV3CandidateError(
             K::NativeBlake3, BlsDoryAggregateError(BlsDoryAggregateErrorKind::NotProductionReady)));
       },
       "candidate native BLAKE3 proof failed: the BLS12-381 Dory aggregate is not production ready",
       "NativeBlake3(NotProductionReady)", "the BLS12-381 Dory aggregate is not production ready"},
      {[] {
         // OutputBridge reuses the bridge error with a candidate-specific prefix.
         return share_error(
             BlsDoryV3CandidateError(K::OutputBridge, BlsDoryOutputBridgeError(BlsDoryOutputBridgeErrorKind::Shape)));
       },
       "candidate final-output bridge failed: the final-output bridge has an invalid table or point shape",
       "OutputBridge(Shape)", "the final-output bridge has an invalid table or point shape"},
      {[] { return share_error(BlsDoryV3CandidateError(K::WitnessShape)); },
       "candidate execution witness does not have the exact production shape", "WitnessShape", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::ProverConfiguration)); },
       "candidate prover configuration is not valid for the production shape", "ProverConfiguration", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::ScratchProjection)); },
       "candidate scratch-space projection is invalid", "ScratchProjection", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::ScratchSpaceQuery, TestIoError())); },
       "candidate scratch-space query failed: No such file or directory (os error 2)",
       "ScratchSpaceQuery(Os { code: 2 })", "No such file or directory (os error 2)"},
      {[] { return share_error(BlsDoryV3CandidateError(K::InsufficientScratch, 7, 9)); },
       "insufficient candidate scratch space: need 7 bytes, have 9 bytes",
       "InsufficientScratch { required: 7, available: 9 }", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::FinalActivation)); },
       "candidate final activation is outside the canonical centered-byte range", "FinalActivation", nullptr},
      {[] {
         // In the scratch rows just above, ScratchSpaceQuery reports the I/O error as its source,
         // with the debug nested as ScratchSpaceQuery(Os { code: 2 }). InsufficientScratch(7, 9)
         // is plain and prints 7 as required and 9 as available. ExecutionArtifact wraps the
         // artifact error.
         return share_error(BlsDoryV3CandidateError(
             K::ExecutionArtifact,
             BlsDoryExecutionAccumulatorArtifactError(BlsDoryExecutionAccumulatorArtifactErrorKind::InvalidContext)));
       },
       "candidate execution-accumulator artifact context is invalid: execution-accumulator artifact context is invalid",
       "ExecutionArtifact(InvalidContext)", "execution-accumulator artifact context is invalid"},
      {[] { return share_error(BlsDoryV3CandidateError(K::VerifiedExecution)); },
       "verified winning-nonce execution does not match this candidate statement", "VerifiedExecution", nullptr},
      {[] {
         // DoryV3Record's prefix calls the inner record "Record V2 authority".
         return share_error(BlsDoryV3CandidateError(
             K::DoryV3Record,
             DoryV3ModelCommitmentRecordError(DoryV3ModelCommitmentRecordErrorKind::UnsupportedVersion)));
       },
       "candidate Record V2 authority is invalid: unsupported Dory V3 model commitment record version",
       "DoryV3Record(UnsupportedVersion)", "unsupported Dory V3 model commitment record version"},
      {[] {
         // Two levels of wrapping: ModelBankFieldStreamError::sink holds an ErrorPtr to the stream
         // error. The source is the sink error, so source_message is the sink's full text, which
         // itself ends in the innermost message. The debug nests three names.
         return share_error(BlsDoryV3CandidateError(
             K::FixedModelPreparation, ModelBankFieldStreamError::sink(share_error(BlsDoryFixedModelStreamError(
                                           BlsDoryFixedModelStreamErrorKind::Cancelled)))));
       },
       "candidate fixed-model bank preparation failed: staged model-field sink failed: authenticated fixed-model "
       "preparation was cancelled",
       "FixedModelPreparation(Sink(Cancelled))",
       "staged model-field sink failed: authenticated fixed-model preparation was cancelled"},
      {[] {
         // WinningNonceReplay carries the replay error tested next. The longest candidate chain
         // test starts with this kind.
         return share_error(BlsDoryV3CandidateError(
             K::WinningNonceReplay, BlsDoryV3WinningNonceReplayError(BlsDoryV3WinningNonceReplayErrorKind::Context)));
       },
       "candidate winning-nonce replay failed: Dory V3 replay transcript does not match the authenticated model record",
       "WinningNonceReplay(Context)", "Dory V3 replay transcript does not match the authenticated model record"},
      {[] {
         // DoryV3Transcript wraps the transcript error directly; the replay error can wrap the
         // same type under its own Transcript kind.
         return share_error(BlsDoryV3CandidateError(K::DoryV3Transcript,
                                                    DoryV3TranscriptError(DoryV3TranscriptErrorKind::NetworkIdentity)));
       },
       "candidate Dory V3 transcript is invalid: the V3 transcript requires a nonzero network identity",
       "DoryV3Transcript(NetworkIdentity)", "the V3 transcript requires a nonzero network identity"},
      {[] { return share_error(BlsDoryV3CandidateError(K::ModelRecordDigest)); },
       "candidate model-record digest mismatch", "ModelRecordDigest", nullptr},
      {[] { return share_error(BlsDoryV3CandidateError(K::ModelIdentityDigest)); },
       "candidate model-identity digest mismatch", "ModelIdentityDigest", nullptr},
  };
  // Thirty-one rows.
  EXPECT_EQ(BlsDoryV3CandidateError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BlsDoryV3WinningNonceReplayError) {
  using K = BlsDoryV3WinningNonceReplayErrorKind;
  // Sixteen kinds. The two scratch kinds match the candidate's in shape but use replay-specific
  // wording.
  const Row rows[] = {
      {[] { return share_error(BlsDoryV3WinningNonceReplayError(K::Context)); },
       "Dory V3 replay transcript does not match the authenticated model record", "Context", nullptr},
      {[] { return share_error(BlsDoryV3WinningNonceReplayError(K::WorkDigest)); },
       "Dory V3 winning-nonce work digest does not match the claimed final activation", "WorkDigest", nullptr},
      {[] { return share_error(BlsDoryV3WinningNonceReplayError(K::HighHash)); },
       "Dory V3 winning-nonce work digest does not meet the requested target", "HighHash", nullptr},
      {[] { return share_error(BlsDoryV3WinningNonceReplayError(K::Cancelled)); },
       "Dory V3 winning-nonce CPU replay was cancelled", "Cancelled", nullptr},
      {[] { return share_error(BlsDoryV3WinningNonceReplayError(K::ScratchDirectory)); },
       "Dory V3 winning-nonce scratch directory must be an existing absolute directory", "ScratchDirectory", nullptr},
      {[] { return share_error(BlsDoryV3WinningNonceReplayError(K::ScratchSpaceQuery, TestIoError())); },
       "Dory V3 winning-nonce scratch-space query failed: No such file or directory (os error 2)",
       "ScratchSpaceQuery(Os { code: 2 })", "No such file or directory (os error 2)"},
      {[] { return share_error(BlsDoryV3WinningNonceReplayError(K::InsufficientScratch, 7, 9)); },
       "insufficient Dory V3 replay scratch space: need 7 bytes, have 9 bytes",
       "InsufficientScratch { required: 7, available: 9 }", nullptr},
      {[] { return share_error(BlsDoryV3WinningNonceReplayError(K::ModelShape)); },
       "Dory V3 model bank does not match the execution-artifact geometry or role order", "ModelShape", nullptr},
      {[] { return share_error(BlsDoryV3WinningNonceReplayError(K::ModelEncoding)); },
       "Dory V3 model bank contains a non-canonical centered field value", "ModelEncoding", nullptr},
      {[] { return share_error(BlsDoryV3WinningNonceReplayError(K::Resource)); },
       "Dory V3 replay allocation or size arithmetic failed", "Resource", nullptr},
      {[] { return share_error(BlsDoryV3WinningNonceReplayError(K::FinalActivationDigest)); },
       "replayed Dory V3 final activation does not match the accelerator claim", "FinalActivationDigest", nullptr},
      {[] {
         // ModelBank wraps the model-bank error. Truncated shows the same cause text as the
         // candidate's Model kind.
         return share_error(
             BlsDoryV3WinningNonceReplayError(K::ModelBank, ModelBankError(ModelBankErrorKind::Truncated)));
       },
       "authenticated Dory V3 model-bank verification failed: model bank ended before its canonical payload length",
       "ModelBank(Truncated)", "model bank ended before its canonical payload length"},
      {[] {
         // ExecutionArtifact uses the same artifact error and inner text as the candidate row,
         // under a replay prefix.
         return share_error(BlsDoryV3WinningNonceReplayError(
             K::ExecutionArtifact,
             BlsDoryExecutionAccumulatorArtifactError(BlsDoryExecutionAccumulatorArtifactErrorKind::InvalidContext)));
       },
       "Dory V3 execution-accumulator artifact failed: execution-accumulator artifact context is invalid",
       "ExecutionArtifact(InvalidContext)", "execution-accumulator artifact context is invalid"},
      {[] {
         // Transcript is the replay-to-transcript link used in the candidate chain test.
         return share_error(BlsDoryV3WinningNonceReplayError(
             K::Transcript, DoryV3TranscriptError(DoryV3TranscriptErrorKind::NetworkIdentity)));
       },
       "Dory V3 transcript derivation failed: the V3 transcript requires a nonzero network identity",
       "Transcript(NetworkIdentity)", "the V3 transcript requires a nonzero network identity"},
      {[] {
         // Mask wraps a StructuredTransitionError, as the candidate's Mask does.
         return share_error(BlsDoryV3WinningNonceReplayError(
             K::Mask, StructuredTransitionError(StructuredTransitionErrorKind::InvalidDimensions)));
       },
       "Dory V3 challenge-derived mask failed: transition dimensions must be nonzero powers of two",
       "Mask(InvalidDimensions)", "transition dimensions must be nonzero powers of two"},
      {[] {
         // Transition wraps the scalar transition checkpoint error.
         return share_error(BlsDoryV3WinningNonceReplayError(
             K::Transition, BlsDoryTransitionError(BlsDoryTransitionErrorKind::InvalidDimensions)));
       },
       "Dory V3 transition replay failed: packed transition dimensions overflow or exceed this checkpoint",
       "Transition(InvalidDimensions)", "packed transition dimensions overflow or exceed this checkpoint"},
  };
  // Sixteen rows.
  EXPECT_EQ(BlsDoryV3WinningNonceReplayError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, DoryV3TranscriptError) {
  using K = DoryV3TranscriptErrorKind;
  // Nine kinds. ActivationLength(7, 9) takes the expected value then the actual one. The message
  // prints the actual first, "is 9; expected 7", while the debug keeps expected: 7, actual: 9.
  const Row rows[] = {
      {[] { return share_error(DoryV3TranscriptError(K::NetworkIdentity)); },
       "the V3 transcript requires a nonzero network identity", "NetworkIdentity", nullptr},
      {[] { return share_error(DoryV3TranscriptError(K::WrongNetwork)); }, "the block belongs to another network",
       "WrongNetwork", nullptr},
      {[] { return share_error(DoryV3TranscriptError(K::SuiteDigest)); },
       "the model record does not select the compiled V3 suite", "SuiteDigest", nullptr},
      {[] { return share_error(DoryV3TranscriptError(K::ModelManifestDigest)); },
       "the proof model manifest does not match the authenticated V3 context", "ModelManifestDigest", nullptr},
      {[] { return share_error(DoryV3TranscriptError(K::ActivationLength, 7, 9)); },
       "the final activation length is 9; expected 7", "ActivationLength { expected: 7, actual: 9 }", nullptr},
      {[] { return share_error(DoryV3TranscriptError(K::Activation)); },
       "the final activation is outside the canonical byte range", "Activation", nullptr},
      {[] { return share_error(DoryV3TranscriptError(K::MaskDimensions)); },
       "the mask dimensions are not nonzero powers of two", "MaskDimensions", nullptr},
      {[] { return share_error(DoryV3TranscriptError(K::LengthOverflow)); },
       "a transcript length does not fit its canonical encoding", "LengthOverflow", nullptr},
      {[] {
         // ModelRecord links the transcript error to the V3 record error in the candidate chain.
         return share_error(DoryV3TranscriptError(
             K::ModelRecord,
             DoryV3ModelCommitmentRecordError(DoryV3ModelCommitmentRecordErrorKind::UnsupportedVersion)));
       },
       "the model commitment record is invalid: unsupported Dory V3 model commitment record version",
       "ModelRecord(UnsupportedVersion)", "unsupported Dory V3 model commitment record version"},
  };
  // Nine rows.
  EXPECT_EQ(DoryV3TranscriptError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, DoryV3ModelCommitmentRecordError) {
  using K = DoryV3ModelCommitmentRecordErrorKind;
  // Fifteen kinds. InvalidDerivedCommitmentCount(7, 9) is expected 7, actual 9, and prints the
  // actual count first. DerivedCommitmentMismatch carries a single role number.
  const Row rows[] = {
      {[] { return share_error(DoryV3ModelCommitmentRecordError(K::UnsupportedVersion)); },
       "unsupported Dory V3 model commitment record version", "UnsupportedVersion", nullptr},
      {[] {
         // ModelIdentity wraps the identity error tested next. It is the second-to-last link of
         // the candidate chain.
         return share_error(DoryV3ModelCommitmentRecordError(
             K::ModelIdentity, DoryV3ModelIdentityError(DoryV3ModelIdentityErrorKind::UnsupportedVersion)));
       },
       "invalid Dory V3 model identity: unsupported Dory V3 model identity version",
       "ModelIdentity(UnsupportedVersion)", "unsupported Dory V3 model identity version"},
      {[] {
         // InvalidManifest wraps the model-bank error.
         return share_error(
             DoryV3ModelCommitmentRecordError(K::InvalidManifest, ModelBankError(ModelBankErrorKind::Truncated)));
       },
       "invalid model-bank manifest: model bank ended before its canonical payload length",
       "InvalidManifest(Truncated)", "model bank ended before its canonical payload length"},
      {[] { return share_error(DoryV3ModelCommitmentRecordError(K::SuiteDigestMismatch)); },
       "record suite digest does not match the model identity", "SuiteDigestMismatch", nullptr},
      {[] { return share_error(DoryV3ModelCommitmentRecordError(K::ManifestDigestMismatch)); },
       "record manifest digest does not match the manifest", "ManifestDigestMismatch", nullptr},
      {[] { return share_error(DoryV3ModelCommitmentRecordError(K::ModelIdentityDigestMismatch)); },
       "record model identity digest does not match the model identity", "ModelIdentityDigestMismatch", nullptr},
      {[] { return share_error(DoryV3ModelCommitmentRecordError(K::SetupIdentityMismatch)); },
       "record setup identity does not match the model identity", "SetupIdentityMismatch", nullptr},
      {[] { return share_error(DoryV3ModelCommitmentRecordError(K::PaddedVariablesMismatch)); },
       "record padded-variable count does not match the model identity", "PaddedVariablesMismatch", nullptr},
      {[] { return share_error(DoryV3ModelCommitmentRecordError(K::CommitmentRootMismatch)); },
       "record commitment root does not match the model identity", "CommitmentRootMismatch", nullptr},
      {[] { return share_error(DoryV3ModelCommitmentRecordError(K::RecordDigestMismatch)); },
       "record digest does not match the canonical Record V2 transcript", "RecordDigestMismatch", nullptr},
      {[] { return share_error(DoryV3ModelCommitmentRecordError(K::InvalidSetup)); },
       "the deterministic Dory setup is invalid", "InvalidSetup", nullptr},
      {[] { return share_error(DoryV3ModelCommitmentRecordError(K::StructuralCapabilityMismatch)); },
       "the supplied structural production capability could not be reproduced", "StructuralCapabilityMismatch",
       nullptr},
      {[] { return share_error(DoryV3ModelCommitmentRecordError(K::InvalidDerivedCommitmentCount, 7, 9)); },
       "derived fixed-model commitment count is 9; expected 7",
       "InvalidDerivedCommitmentCount { expected: 7, actual: 9 }", nullptr},
      {[] { return share_error(DoryV3ModelCommitmentRecordError(K::DerivedCommitmentMismatch, 7)); },
       "derived Dory commitment does not match fixed role 7", "DerivedCommitmentMismatch { role: 7 }", nullptr},
      {[] {
         // The same nested sink as the candidate's FixedModelPreparation, with an identical source
         // text.
         return share_error(DoryV3ModelCommitmentRecordError(
             K::Derivation, ModelBankFieldStreamError::sink(share_error(
                                BlsDoryFixedModelStreamError(BlsDoryFixedModelStreamErrorKind::Cancelled)))));
       },
       "authenticated model-bank commitment derivation failed: staged model-field sink failed: authenticated "
       "fixed-model preparation was cancelled",
       "Derivation(Sink(Cancelled))",
       "staged model-field sink failed: authenticated fixed-model preparation was cancelled"},
  };
  // Fifteen rows.
  EXPECT_EQ(DoryV3ModelCommitmentRecordError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, DoryV3ModelIdentityError) {
  using K = DoryV3ModelIdentityErrorKind;
  // Thirty kinds with four numeric shapes: one role (IdentityCommitment 7), two roles
  // (DuplicateCommitment 7, 9 as first_role and second_role), and two widths
  // (CommitmentEncodingWidth, expected 7 then actual 9, printed actual first). It also has a
  // string kind and three wrapping kinds.
  const Row rows[] = {
      {[] { return share_error(DoryV3ModelIdentityError(K::UnsupportedVersion)); },
       "unsupported Dory V3 model identity version", "UnsupportedVersion", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::InvalidModelVersion)); },
       "Dory V3 model version must be nonzero", "InvalidModelVersion", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::InvalidGeometry)); }, "Dory V3 model geometry is invalid",
       "InvalidGeometry", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::InvalidBankCount)); },
       "Dory V3 model identity must contain between one and three weight banks", "InvalidBankCount", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::InvalidPaddedVariables)); },
       "Dory V3 padded variable count is invalid", "InvalidPaddedVariables", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::UnspecifiedModelRoot)); },
       "Dory V3 model byte root is unspecified", "UnspecifiedModelRoot", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::UnspecifiedLayerRootsAggregate)); },
       "Dory V3 layer-root aggregate is unspecified", "UnspecifiedLayerRootsAggregate", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::UnspecifiedSuite)); },
       "Dory V3 suite identity is unspecified", "UnspecifiedSuite", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::UnspecifiedSetup)); },
       "Dory V3 deterministic setup identity is unspecified", "UnspecifiedSetup", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::SuiteParameterDigestMismatch)); },
       "Dory V3 suite parameter digest does not match the supplied suite", "SuiteParameterDigestMismatch", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::SuiteContextMismatch)); },
       "Dory V3 suite geometry or setup does not match the model identity", "SuiteContextMismatch", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::InvalidSetup)); }, "Dory V3 deterministic setup is invalid",
       "InvalidSetup", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::SetupMismatch)); },
       "Dory V3 identity does not match the supplied deterministic setup", "SetupMismatch", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::IdentityCommitment, 7)); },
       "Dory V3 commitment for role 7 is the target-group identity", "IdentityCommitment { role: 7 }", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::TargetGroupIdentity)); },
       "Dory V3 canonical commitment cannot encode the target-group identity", "TargetGroupIdentity", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::DuplicateCommitment, 7, 9)); },
       "Dory V3 roles 7 and 9 reuse one commitment", "DuplicateCommitment { first_role: 7, second_role: 9 }", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::NonCanonicalCommitmentEncoding)); },
       "Dory V3 commitment is not exact lowercase canonical compressed GT hexadecimal",
       "NonCanonicalCommitmentEncoding", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::CommitmentEncodingWidth, 7, 9)); },
       "BLS12-381 target-group codec width is 9 bytes; Dory V3 requires 7 bytes",
       "CommitmentEncodingWidth { expected: 7, actual: 9 }", nullptr},
      {[] {
         // The string is raw in the message and quoted with escapes in the debug; there is no
         // source.
         return share_error(DoryV3ModelIdentityError(K::CommitmentSerialization, std::string("bad \"hex\" \\ here")));
       },
       "Dory V3 commitment serialization failed: bad \"hex\" \\ here",
       "CommitmentSerialization(\"bad \\\"hex\\\" \\\\ here\")", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::SizeOverflow)); },
       "Dory V3 identity size arithmetic overflowed", "SizeOverflow", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::UnspecifiedCommitmentRoot)); },
       "Dory V3 commitment root is unspecified", "UnspecifiedCommitmentRoot", nullptr},
      {[] {
         // InvalidManifest wraps the model-bank error, like the same-named kind in the record
         // error.
         return share_error(
             DoryV3ModelIdentityError(K::InvalidManifest, ModelBankError(ModelBankErrorKind::Truncated)));
       },
       "model-bank manifest is invalid: model bank ended before its canonical payload length",
       "InvalidManifest(Truncated)", "model bank ended before its canonical payload length"},
      {[] { return share_error(DoryV3ModelIdentityError(K::ManifestGeometryMismatch)); },
       "model-bank manifest geometry does not match the Dory V3 identity", "ManifestGeometryMismatch", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::ManifestModelRootMismatch)); },
       "model-bank manifest byte root does not match the Dory V3 identity", "ManifestModelRootMismatch", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::ManifestSuiteMismatch)); },
       "model-bank manifest suite does not match the Dory V3 identity", "ManifestSuiteMismatch", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::ManifestCommitmentRootMismatch)); },
       "model-bank manifest commitment root does not match the Dory V3 identity", "ManifestCommitmentRootMismatch",
       nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::ProductionGeometry)); },
       "Dory V3 identity does not have the exact production geometry", "ProductionGeometry", nullptr},
      {[] {
         // InvalidSuite wraps a DoryV3SuiteError that carries a field name. The suite's message
         // puts the name in backticks, its debug is ZeroDigest("setup-identity"), and the outer
         // debug nests that whole form.
         return share_error(DoryV3ModelIdentityError(
             K::InvalidSuite, DoryV3SuiteError(DoryV3SuiteErrorKind::ZeroDigest, "setup-identity")));
       },
       "compiled Dory V3 production suite is invalid: Dory V3 suite digest field `setup-identity` is zero",
       "InvalidSuite(ZeroDigest(\"setup-identity\"))", "Dory V3 suite digest field `setup-identity` is zero"},
      {[] { return share_error(DoryV3ModelIdentityError(K::ProductionSuiteMismatch)); },
       "Dory V3 identity does not match the compiled production suite", "ProductionSuiteMismatch", nullptr},
      {[] { return share_error(DoryV3ModelIdentityError(K::ManifestLayerRootsMismatch)); },
       "model-bank manifest layer-root aggregate does not match the Dory V3 identity", "ManifestLayerRootsMismatch",
       nullptr},
  };
  // Thirty rows.
  EXPECT_EQ(DoryV3ModelIdentityError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BlsDoryModelCommitmentRecordError) {
  using K = BlsDoryModelCommitmentRecordErrorKind;
  // Eleven kinds. Three carry strings (InvalidHex, DigestMismatch, CommitmentSerialization) and
  // three carry errors.
  const Row rows[] = {
      {[] { return share_error(BlsDoryModelCommitmentRecordError(K::UnsupportedVersion)); },
       "unsupported fixed-model commitment record version", "UnsupportedVersion", nullptr},
      {[] { return share_error(BlsDoryModelCommitmentRecordError(K::UnsupportedFixedIdentity)); },
       "the fixed-model commitment record uses an unsupported identity version", "UnsupportedFixedIdentity", nullptr},
      {[] { return share_error(BlsDoryModelCommitmentRecordError(K::InvalidGeometry)); },
       "the ceremony must use a setup whose maximum variable count equals the padded geometry", "InvalidGeometry",
       nullptr},
      {[] { return share_error(BlsDoryModelCommitmentRecordError(K::InvalidSetup)); },
       "the deterministic BLS setup is invalid", "InvalidSetup", nullptr},
      {[] {
         // ModelIdentity here wraps a model-bank error, unlike the V3 record's ModelIdentity,
         // which wraps an identity error.
         return share_error(
             BlsDoryModelCommitmentRecordError(K::ModelIdentity, ModelBankError(ModelBankErrorKind::Truncated)));
       },
       "the trusted model manifest and PCS identity are inconsistent: model bank ended before its canonical payload "
       "length",
       "ModelIdentity(Truncated)", "model bank ended before its canonical payload length"},
      {[] {
         // The same nested sink once more, here under Derivation.
         return share_error(BlsDoryModelCommitmentRecordError(
             K::Derivation, ModelBankFieldStreamError::sink(share_error(
                                BlsDoryFixedModelStreamError(BlsDoryFixedModelStreamErrorKind::Cancelled)))));
       },
       "authenticated model-bank commitment derivation failed: staged model-field sink failed: authenticated "
       "fixed-model preparation was cancelled",
       "Derivation(Sink(Cancelled))",
       "staged model-field sink failed: authenticated fixed-model preparation was cancelled"},
      {[] {
         // FixedIdentity wraps the shared-layout error.
         return share_error(BlsDoryModelCommitmentRecordError(
             K::FixedIdentity, BlsDorySharedLayoutError(BlsDorySharedLayoutErrorKind::TransitionRangeCommitment)));
       },
       "fixed-model identity validation failed: transition arithmetic and range proofs do not share one commitment",
       "FixedIdentity(TransitionRangeCommitment)",
       "transition arithmetic and range proofs do not share one commitment"},
      {[] { return share_error(BlsDoryModelCommitmentRecordError(K::InvalidHex, std::string("bad \"hex\" \\ here"))); },
       "the bad \"hex\" \\ here field is not canonical lowercase hexadecimal",
       "InvalidHex(\"bad \\\"hex\\\" \\\\ here\")", nullptr},
      {[] {
         // For InvalidHex and DigestMismatch the string sits inside the sentence ("the <text>
         // digest ...") rather than after a colon.
         return share_error(BlsDoryModelCommitmentRecordError(K::DigestMismatch, std::string("bad \"hex\" \\ here")));
       },
       "the bad \"hex\" \\ here digest does not match the record contents",
       "DigestMismatch(\"bad \\\"hex\\\" \\\\ here\")", nullptr},
      {[] { return share_error(BlsDoryModelCommitmentRecordError(K::InvalidCommitmentCount)); },
       "the record contains too many fixed-model commitments", "InvalidCommitmentCount", nullptr},
      {[] {
         return share_error(
             BlsDoryModelCommitmentRecordError(K::CommitmentSerialization, std::string("bad \"hex\" \\ here")));
       },
       "canonical fixed-model commitment serialization failed: bad \"hex\" \\ here",
       "CommitmentSerialization(\"bad \\\"hex\\\" \\\\ here\")", nullptr},
  };
  // Eleven rows.
  EXPECT_EQ(BlsDoryModelCommitmentRecordError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BlsDoryFixedModelStreamError) {
  using K = BlsDoryFixedModelStreamErrorKind;
  // Eight kinds. DoryV3CommitmentMismatch carries a role number. Cancelled is the innermost error
  // in every nested sink row above.
  const Row rows[] = {
      {[] { return share_error(BlsDoryFixedModelStreamError(K::Cancelled)); },
       "authenticated fixed-model preparation was cancelled", "Cancelled", nullptr},
      {[] { return share_error(BlsDoryFixedModelStreamError(K::InvalidGeometry)); },
       "the streamed fixed-model setup or padded geometry is invalid", "InvalidGeometry", nullptr},
      {[] { return share_error(BlsDoryFixedModelStreamError(K::InvalidChunk)); },
       "the streamed fixed-model chunk order, offset, or length is invalid", "InvalidChunk", nullptr},
      {[] { return share_error(BlsDoryFixedModelStreamError(K::InvalidFieldValue)); },
       "the streamed fixed-model field value is not a centered model byte", "InvalidFieldValue", nullptr},
      {[] { return share_error(BlsDoryFixedModelStreamError(K::ReceiptMismatch)); },
       "the verified model-bank receipt does not match the requested identity", "ReceiptMismatch", nullptr},
      {[] { return share_error(BlsDoryFixedModelStreamError(K::InvalidIdentity)); },
       "the authenticated fixed-model commitments do not form a valid identity", "InvalidIdentity", nullptr},
      {[] { return share_error(BlsDoryFixedModelStreamError(K::DoryV3CommitmentMismatch, 7)); },
       "the authenticated fixed-model commitment does not match Dory V3 role 7", "DoryV3CommitmentMismatch { role: 7 }",
       nullptr},
      {[] { return share_error(BlsDoryFixedModelStreamError(K::ProverStorage)); },
       "authenticated fixed-model prover storage failed", "ProverStorage", nullptr},
  };
  // Eight rows.
  EXPECT_EQ(BlsDoryFixedModelStreamError::variant_count(), std::size(rows));
  check_rows(rows);
}

TEST(ErrorVocabulary, BlsDoryExecutionAccumulatorArtifactError) {
  using K = BlsDoryExecutionAccumulatorArtifactErrorKind;
  // Nine kinds. Io carries the I/O error as its source, rendered as Io(Os { code: 2 }).
  const Row rows[] = {
      {[] { return share_error(BlsDoryExecutionAccumulatorArtifactError(K::InvalidContext)); },
       "execution-accumulator artifact context is invalid", "InvalidContext", nullptr},
      {[] { return share_error(BlsDoryExecutionAccumulatorArtifactError(K::InvalidShape)); },
       "execution-accumulator artifact geometry or request is invalid", "InvalidShape", nullptr},
      {[] { return share_error(BlsDoryExecutionAccumulatorArtifactError(K::InvalidOrder)); },
       "execution-accumulator columns were not supplied in canonical order", "InvalidOrder", nullptr},
      {[] { return share_error(BlsDoryExecutionAccumulatorArtifactError(K::ValueOutOfRange)); },
       "execution accumulator is outside the production signed bound", "ValueOutOfRange", nullptr},
      {[] { return share_error(BlsDoryExecutionAccumulatorArtifactError(K::Incomplete)); },
       "execution-accumulator artifact is incomplete", "Incomplete", nullptr},
      {[] { return share_error(BlsDoryExecutionAccumulatorArtifactError(K::WrongContext)); },
       "execution-accumulator artifact context does not match", "WrongContext", nullptr},
      {[] { return share_error(BlsDoryExecutionAccumulatorArtifactError(K::NotAuthenticated)); },
       "execution-accumulator artifact has not authenticated", "NotAuthenticated", nullptr},
      {[] { return share_error(BlsDoryExecutionAccumulatorArtifactError(K::Authentication)); },
       "execution-accumulator artifact authentication failed", "Authentication", nullptr},
      {[] { return share_error(BlsDoryExecutionAccumulatorArtifactError(K::Io, TestIoError())); },
       "execution-accumulator artifact I/O failed: No such file or directory (os error 2)", "Io(Os { code: 2 })",
       "No such file or directory (os error 2)"},
  };
  // Nine rows.
  EXPECT_EQ(BlsDoryExecutionAccumulatorArtifactError::variant_count(), std::size(rows));
  check_rows(rows);
}

// Collects messages down the source chain, nearest cause first, leaving out e itself. An error
// with no source gives an empty vector.
std::vector<std::string> source_messages(const Error& e) {
  std::vector<std::string> out;
  // Stops at the first null source; the number of entries is the number of links.
  for (const Error* s = e.source(); s != nullptr; s = s->source()) out.push_back(s->message());
  return out;
}

TEST(ErrorVocabulary, V4ProofErrorsWrapRelationAndOpeningFailures) {
  // to_proof_error chooses the wrapping kind from the argument's type: a relation error becomes
  // Relation, and a verifier error becomes Opening.
  const BrightweaveV4ProofError relation =
      to_proof_error(BrightweaveV4RelationError(BrightweaveV4RelationErrorKind::Sumcheck));
  EXPECT_EQ(relation.message(), std::string("V4 relation verification failed: ") + "V4 relation sumcheck failed");
  EXPECT_EQ(relation.debug(), "Relation(Sumcheck)");
  const BrightweaveV4ProofError opening =
      to_proof_error(BrightweaveV4VerifierError(BrightweaveV4VerifierErrorKind::Basefold));
  // The Opening kind confirms the type-based choice.
  EXPECT_EQ(opening.kind(), BrightweaveV4ProofErrorKind::Opening);
  ASSERT_NE(opening.source(), nullptr);
  EXPECT_EQ(opening.source()->debug(), "Basefold");
  // Basefold carries nothing, so the chain ends after one link.
  EXPECT_EQ(opening.source()->source(), nullptr);
  // A chain printer shows the inner message twice: inside the outer one and as the cause.
  EXPECT_EQ(format_chain(opening),
            "V4 opening verification failed: V4 BaseFold opening failed: V4 BaseFold opening failed");
  // Both types have a Statement kind, but the texts differ, so a wrapped opening-statement failure
  // stays distinct from a proof-level one.
  EXPECT_NE(BrightweaveV4ProofError(BrightweaveV4ProofErrorKind::Statement).message(),
            BrightweaveV4VerifierError(BrightweaveV4VerifierErrorKind::Statement).message());
}

TEST(ErrorVocabulary, LongestComponentChainRendersExactly) {
  // Five nested errors, from shared layout through range, transition and structured transition
  // down to sumcheck, so there are four source links.
  const BlsDorySharedLayoutError e(
      BlsDorySharedLayoutErrorKind::Range,
      BlsDoryRangeLogUpError(
          BlsDoryRangeLogUpErrorKind::Transition,
          BlsDoryTransitionError(
              BlsDoryTransitionErrorKind::Structured,
              StructuredTransitionError(StructuredTransitionErrorKind::Field,
                                        StructuredSumcheckError(StructuredSumcheckErrorKind::RoundDegree)))));
  // Each layer adds its prefix and ": ", so the message is the four prefixes followed by the
  // sumcheck RoundDegree text.
  EXPECT_EQ(e.message(),
            "transition range checkpoint failed: scalar transition witness conversion failed: structured transition "
            "input is invalid: structured transition field operation failed: structured proof round has the wrong "
            "polynomial degree");
  const auto chain = source_messages(e);
  ASSERT_EQ(chain.size(), 4u);
  // The deepest cause is the plain sumcheck error's own text.
  EXPECT_EQ(chain.back(), "structured proof round has the wrong polynomial degree");
  // The debug nests one kind name per layer in parentheses.
  EXPECT_EQ(e.debug(), "Range(Transition(Structured(Field(RoundDegree))))");
}

TEST(ErrorVocabulary, LongestCandidateChainRendersExactly) {
  // The leaf is a suite error carrying the field name "relation". The expected text ends in
  // suite.message(), so only the outer prefixes are spelled out.
  const DoryV3SuiteError suite(DoryV3SuiteErrorKind::ComponentDigestMismatch, "relation");
  const BlsDoryV3CandidateError e(
      BlsDoryV3CandidateErrorKind::WinningNonceReplay,
      BlsDoryV3WinningNonceReplayError(
          BlsDoryV3WinningNonceReplayErrorKind::Transcript,
          DoryV3TranscriptError(DoryV3TranscriptErrorKind::ModelRecord,
                                DoryV3ModelCommitmentRecordError(
                                    DoryV3ModelCommitmentRecordErrorKind::ModelIdentity,
                                    DoryV3ModelIdentityError(DoryV3ModelIdentityErrorKind::InvalidSuite, suite)))));
  // The five prefixes belong to the candidate, replay, transcript, record and identity layers, in
  // that order.
  const std::string full =
      "candidate winning-nonce replay failed: Dory V3 transcript derivation failed: the model commitment record is "
      "invalid: invalid Dory V3 model identity: compiled Dory V3 production suite is invalid: " +
      suite.message();
  EXPECT_EQ(e.message(), full);
  const auto chain = source_messages(e);
  // Five links below the candidate error: replay, transcript, record, identity and suite.
  ASSERT_EQ(chain.size(), 5u);
  // Each cause displays the tail of the full text from its own prefix on.
  for (const std::string& m : chain) {
    // Without this guard, full.size() − m.size() would wrap around for a longer cause and substr
    // would throw.
    ASSERT_GE(full.size(), m.size());
    // Each cause's message is a suffix of the full text, because every outer message ends with its
    // source's message.
    EXPECT_EQ(full.substr(full.size() - m.size()), m);
  }
  EXPECT_EQ(chain.back(), "Dory V3 component digest `relation` does not match compiled parameters");
  // Starting from e.source() relies on the ASSERT_EQ above having shown five links, so the pointer
  // is not null.
  const Error* last = e.source();
  while (last->source() != nullptr) last = last->source();
  // The dynamic type of the innermost error must be the suite error.
  EXPECT_NE(dynamic_cast<const DoryV3SuiteError*>(last), nullptr);
}

TEST(ErrorVocabulary, StatedExamples) {
  // In InsufficientScratch(10, 4) the first number is the required size and the second the
  // available size, in message order.
  const BlsDoryV3CandidateError scratch(BlsDoryV3CandidateErrorKind::InsufficientScratch, 10, 4);
  EXPECT_EQ(scratch.message(), "insufficient candidate scratch space: need 10 bytes, have 4 bytes");
  EXPECT_EQ(scratch.source(), nullptr);
  // ActivationLength(524288, 524287): the expected value comes first, yet the message prints the
  // actual 524287 before the expected 524288.
  const DoryV3TranscriptError length(DoryV3TranscriptErrorKind::ActivationLength, 524288, 524287);
  EXPECT_EQ(length.message(), "the final activation length is 524287; expected 524288");
  // A string value only feeds the message text and produces no source.
  const BlsDoryAggregateError dory(BlsDoryAggregateErrorKind::Dory, std::string("pairing check failed"));
  EXPECT_EQ(dory.message(), "Dory operation failed: pairing check failed");
  EXPECT_EQ(dory.source(), nullptr);
  EXPECT_EQ(BlsDoryV3CandidateError(BlsDoryV3CandidateErrorKind::HighHash).debug(), "HighHash");
  // The four checkpoint types share one Aggregate prefix; each message is that prefix plus the
  // aggregate error's own message.
  const std::string prefix = "Dory opening authentication failed: ";
  const BlsDoryAggregateError agg(BlsDoryAggregateErrorKind::Cancelled);
  EXPECT_EQ(BlsDoryTransitionError(BlsDoryTransitionErrorKind::Aggregate, agg).message(), prefix + agg.message());
  EXPECT_EQ(BlsDoryRangeLogUpError(BlsDoryRangeLogUpErrorKind::Aggregate, agg).message(), prefix + agg.message());
  EXPECT_EQ(BlsDoryMatrixError(BlsDoryMatrixErrorKind::Aggregate, agg).message(), prefix + agg.message());
  EXPECT_EQ(BlsDoryWiringError(BlsDoryWiringErrorKind::Aggregate, agg).message(), prefix + agg.message());
}

TEST(ErrorVocabularyDeathTest, BuildingAVariantWithTheWrongCarriedValueIsFatal) {
  // HighHash takes no carried value but is given a number here. The constructor must end the
  // process with a message containing "built with the wrong carried value". EXPECT_DEATH runs the
  // statement in a child process, and the (void) cast discards the unused temporary.
  EXPECT_DEATH((void)BlsDoryV3CandidateError(BlsDoryV3CandidateErrorKind::HighHash, 3),
               "built with the wrong carried value");
  // Mask expects a StructuredTransitionError, so an aggregate error is the wrong type of carried
  // value.
  EXPECT_DEATH((void)BlsDoryV3CandidateError(BlsDoryV3CandidateErrorKind::Mask,
                                             BlsDoryAggregateError(BlsDoryAggregateErrorKind::Cancelled)),
               "built with the wrong carried value");
  // Mask requires a carried error, so building it with none is also fatal.
  EXPECT_DEATH((void)BlsDoryV3CandidateError(BlsDoryV3CandidateErrorKind::Mask), "built with the wrong carried value");
}

}  // namespace
}  // namespace vask::consensus
