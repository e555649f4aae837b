/*
 * Supplies the variant tables behind the three V4 proof error vocabularies declared in the header,
 * one row per enum value. Each specs() hands its table to VocabularyError, which looks up a row by
 * the enum's numeric value and checks the constructor used against the row's Carry. The
 * proof-level table is the only one whose rows carry another error, so relation and opening
 * failures reach callers wrapped, with the inner message filling "{0}".
 */
#include "consensus/errors_v4_proof.h"

namespace vask::consensus {

// Rows must stay in the enum's declaration order: checked_spec indexes this array by the Kind's
// numeric value, so Sumcheck (value 3) reads the fourth row.
constexpr VariantSpec kBrightweaveV4RelationErrorSpecs[] = {
    {{"Index", "V4 relation index is outside the pinned bank or repetition count"}, Carry::Nothing},
    {{"Shape", "V4 relation point or proof has the wrong shape"}, Carry::Nothing},
    {{"Claim", "V4 relation claim does not match its public reduction"}, Carry::Nothing},
    {{"Sumcheck", "V4 relation sumcheck failed"}, Carry::Nothing},
    {{"Terminal", "V4 relation terminal identity failed"}, Carry::Nothing},
};
std::span<const VariantSpec> BrightweaveV4RelationErrorTraits::specs() { return kBrightweaveV4RelationErrorSpecs; }

constexpr VariantSpec kBrightweaveV4VerifierErrorSpecs[] = {
    {{"Statement", "V4 public statement does not match the pinned proof system"}, Carry::Nothing},
    {{"OpeningShape", "V4 opening reduction has an invalid shape"}, Carry::Nothing},
    {{"OpeningClaim", "V4 opening reduction does not match the claimed value"}, Carry::Nothing},
    {{"OpeningSumcheck", "V4 opening reduction sumcheck failed"}, Carry::Nothing},
    {{"OpeningTerminal", "V4 opening reduction terminal relation failed"}, Carry::Nothing},
    {{"Basefold", "V4 BaseFold opening failed"}, Carry::Nothing},
};
std::span<const VariantSpec> BrightweaveV4VerifierErrorTraits::specs() { return kBrightweaveV4VerifierErrorSpecs; }

// The Relation and Opening rows accept only a carried error whose dynamic type is the named
// vocabulary, so building Relation with an opening error, or with no error at all, is fatal in
// carried_error_fields.
constexpr VariantSpec kBrightweaveV4ProofErrorSpecs[] = {
    {{"Statement", "V4 proof statement does not match the pinned network and proof system"}, Carry::Nothing},
    {{"Shape", "V4 proof or model input has the wrong production shape"}, Carry::Nothing},
    {{"Value", "V4 proof contains an invalid model or field value"}, Carry::Nothing},
    {{"FinalActivationDigest", "V4 final activation digest does not match its canonical field vector"}, Carry::Nothing},
    {{"Relation", "V4 relation verification failed: {0}"}, Carry::Error, &carries_type<BrightweaveV4RelationError>},
    {{"Opening", "V4 opening verification failed: {0}"}, Carry::Error, &carries_type<BrightweaveV4VerifierError>},
};
std::span<const VariantSpec> BrightweaveV4ProofErrorTraits::specs() { return kBrightweaveV4ProofErrorSpecs; }

}  // namespace vask::consensus
