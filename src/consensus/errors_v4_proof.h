// The error types of V4 proof verification: relation verifiers, opening-reduction verifier
// and the complete transparent-proof verifier, which wraps the other two.
//
// Variants, messages and carried values are listed table by table; see errors_vocabulary.h for
// how messages, debug forms and sources are formed.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "consensus/errors_vocabulary.h"

namespace vask::consensus {

enum class BrightweaveV4RelationErrorKind {
  Index,
  Shape,
  Claim,
  Sumcheck,
  Terminal,
};
struct BrightweaveV4RelationErrorTraits {
  using Kind = BrightweaveV4RelationErrorKind;
  static constexpr std::string_view kTypeName = "BrightweaveV4RelationError";
  static std::span<const VariantSpec> specs();
};
using BrightweaveV4RelationError = VocabularyError<BrightweaveV4RelationErrorTraits>;

enum class BrightweaveV4VerifierErrorKind {
  Statement,
  OpeningShape,
  OpeningClaim,
  OpeningSumcheck,
  OpeningTerminal,
  Basefold,
};
struct BrightweaveV4VerifierErrorTraits {
  using Kind = BrightweaveV4VerifierErrorKind;
  static constexpr std::string_view kTypeName = "BrightweaveV4VerifierError";
  static std::span<const VariantSpec> specs();
};
using BrightweaveV4VerifierError = VocabularyError<BrightweaveV4VerifierErrorTraits>;

enum class BrightweaveV4ProofErrorKind {
  Statement,
  Shape,
  Value,
  FinalActivationDigest,
  Relation,
  Opening,
};
struct BrightweaveV4ProofErrorTraits {
  using Kind = BrightweaveV4ProofErrorKind;
  static constexpr std::string_view kTypeName = "BrightweaveV4ProofError";
  static std::span<const VariantSpec> specs();
};
using BrightweaveV4ProofError = VocabularyError<BrightweaveV4ProofErrorTraits>;

// How the complete verifier passes on the failures of the relation and opening verifiers.
inline BrightweaveV4ProofError to_proof_error(BrightweaveV4RelationError e) {
  return BrightweaveV4ProofError(BrightweaveV4ProofErrorKind::Relation, std::move(e));
}
inline BrightweaveV4ProofError to_proof_error(BrightweaveV4VerifierError e) {
  return BrightweaveV4ProofError(BrightweaveV4ProofErrorKind::Opening, std::move(e));
}

}  // namespace vask::consensus
