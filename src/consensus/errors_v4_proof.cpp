#include "consensus/errors_v4_proof.h"

namespace vask::consensus {

constexpr VariantSpec kBrightweaveV4RelationErrorSpecs[] = {
    {"Index", Carry::Nothing, "V4 relation index is outside the pinned bank or repetition count"},
    {"Shape", Carry::Nothing, "V4 relation point or proof has the wrong shape"},
    {"Claim", Carry::Nothing, "V4 relation claim does not match its public reduction"},
    {"Sumcheck", Carry::Nothing, "V4 relation sumcheck failed"},
    {"Terminal", Carry::Nothing, "V4 relation terminal identity failed"},
};
std::span<const VariantSpec> BrightweaveV4RelationErrorTraits::specs() { return kBrightweaveV4RelationErrorSpecs; }

constexpr VariantSpec kBrightweaveV4VerifierErrorSpecs[] = {
    {"Statement", Carry::Nothing, "V4 public statement does not match the pinned proof system"},
    {"OpeningShape", Carry::Nothing, "V4 opening reduction has an invalid shape"},
    {"OpeningClaim", Carry::Nothing, "V4 opening reduction does not match the claimed value"},
    {"OpeningSumcheck", Carry::Nothing, "V4 opening reduction sumcheck failed"},
    {"OpeningTerminal", Carry::Nothing, "V4 opening reduction terminal relation failed"},
    {"Basefold", Carry::Nothing, "V4 BaseFold opening failed"},
};
std::span<const VariantSpec> BrightweaveV4VerifierErrorTraits::specs() { return kBrightweaveV4VerifierErrorSpecs; }

constexpr VariantSpec kBrightweaveV4ProofErrorSpecs[] = {
    {"Statement", Carry::Nothing, "V4 proof statement does not match the pinned network and proof system"},
    {"Shape", Carry::Nothing, "V4 proof or model input has the wrong production shape"},
    {"Value", Carry::Nothing, "V4 proof contains an invalid model or field value"},
    {"FinalActivationDigest", Carry::Nothing, "V4 final activation digest does not match its canonical field vector"},
    {"Relation", Carry::Error, "V4 relation verification failed: {}", &carries_type<BrightweaveV4RelationError>},
    {"Opening", Carry::Error, "V4 opening verification failed: {}", &carries_type<BrightweaveV4VerifierError>},
};
std::span<const VariantSpec> BrightweaveV4ProofErrorTraits::specs() { return kBrightweaveV4ProofErrorSpecs; }

}  // namespace vask::consensus
