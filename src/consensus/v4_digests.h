// The digests and derived values of the V4 work: the proof-system digest, the challenge digest,
// mask coefficients and the replay coefficients of a nonce, the final-activation digest, the
// work digest and the target rule.
//
// Every digest is BLAKE3 in derive-key mode; each has an absorb_* function that writes its exact
// input into a DigestSink, and a *_digest function that hashes that input.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/error_fields.h"
#include "common/result.h"
#include "consensus/digest_sink.h"
#include "consensus/v4_shape.h"
#include "field/koala_bear.h"
#include "pins/pins.h"

namespace vask::consensus {

struct BlockChallenge;  // consensus/block.h

inline constexpr std::string_view kV4ProofSystemContext = "LanternHollow/Brightweave/V4/ProofSystemDigest/v1";
inline constexpr std::string_view kV4ChallengeContext = "LanternHollow/Brightweave/V4/Challenge/v1";
inline constexpr std::string_view kV4FinalActivationContext = "LanternHollow/Brightweave/V4/FinalActivation/v1";
inline constexpr std::string_view kV4WorkContext = "LanternHollow/Brightweave/V4/Work/v1";
inline constexpr std::string_view kMaskCoefficientContext = "VASK/BRIGHTWEAVE/MASKCOEFF/V2";

inline constexpr std::uint32_t kV4AlgorithmVersion = 4;
inline constexpr std::uint32_t kV4ProofVersion = 1;

// ---- errors ----

enum class BrightweaveV4ExecutionErrorKind { FinalActivationLength, FinalActivationNonCanonical };

class BrightweaveV4ExecutionError final : public FieldError {
 public:
  explicit BrightweaveV4ExecutionError(BrightweaveV4ExecutionErrorKind kind);
  BrightweaveV4ExecutionErrorKind kind() const { return kind_; }

 private:
  BrightweaveV4ExecutionErrorKind kind_;
};

// ---- proof-system digest ----

void absorb_v4_proof_system_input(DigestSink& sink, const pins::Pins& pins = pins::production());
Hash32 brightweave_v4_proof_system_digest(const pins::Pins& pins = pins::production());

// ---- challenge digest ----

void absorb_v4_challenge_input(DigestSink& sink, const BlockChallenge& challenge, std::uint64_t nonce,
                               const Hash32& model_manifest_digest, const pins::Pins& pins = pins::production());
Hash32 brightweave_v4_challenge_digest(const BlockChallenge& challenge, std::uint64_t nonce,
                                       const Hash32& model_manifest_digest,
                                       const pins::Pins& pins = pins::production());

// ---- mask and replay coefficients ----

// 1 + floor(log2 rows) + floor(log2 columns) coefficients, each 0..250, read from the extendable
// output of derive-key(seed || index). Zero rows or columns is a programming error (fatal).
std::vector<std::uint8_t> mask_coefficients(const Hash32& seed, std::uint32_t mask_index, std::uint32_t rows,
                                            std::uint32_t columns);

using V4MaskRecord = std::array<std::uint8_t, 20>;
V4MaskRecord brightweave_v4_mask_coefficients(const Hash32& challenge_digest, std::uint32_t mask_index);

// The replay coefficients of one nonce at a shape: record k uses mask index (k - 1) mod 2^32, so
// record 0 (the input mask) uses 0xFFFFFFFF and record 1 + l uses layer l.
Bytes replay_coefficients(const Hash32& challenge_digest, const V4Shape& shape);
// The 7,700 production replay-coefficient bytes.
Bytes brightweave_v4_replay_coefficients(const Hash32& challenge_digest);
// The replay worker reads 20-byte records at every shape: a coefficient file holds the shape's
// records each padded with zero bytes to that size (no padding at the production shape).
inline constexpr std::uint64_t kReplayCoefficientRecordBytes = 20;
Bytes worker_replay_coefficients(const Hash32& challenge_digest, const V4Shape& shape);

// ---- final-activation digest ----

void absorb_v4_final_activation_input(DigestSink& sink, const Hash32& challenge_digest,
                                      std::span<const field::kb31_t> values);
Hash32 brightweave_v4_final_activation_digest(const Hash32& challenge_digest, std::span<const field::kb31_t> values);

// From the canonical little-endian bytes of a final activation of the given shape: the length
// is checked first, then every word, before anything is hashed.
Result<Hash32, BrightweaveV4ExecutionError> final_activation_digest_from_le_bytes(const Hash32& challenge_digest,
                                                                                  ByteSpan bytes, const V4Shape& shape);
Result<Hash32, BrightweaveV4ExecutionError> brightweave_v4_final_activation_digest_from_le_bytes(
    const Hash32& challenge_digest, ByteSpan bytes);
// The same digest over any whole number of little-endian words (`bytes.size()` a multiple of 4,
// the word count taken from it), with no length rule: nothing when some word is p or more. Every
// word is checked before anything is hashed. Callers apply their own length rule first, so a wrong
// length is always reported before a noncanonical word.
std::optional<Hash32> final_activation_digest_of_le_words(const Hash32& challenge_digest, ByteSpan bytes);

// ---- work digest and target ----

void absorb_v4_work_input(DigestSink& sink, const Hash32& model_manifest_digest, const Hash32& challenge_digest,
                          const Hash32& final_activation_digest, const pins::Pins& pins = pins::production());
Hash32 brightweave_v4_work_digest(const Hash32& model_manifest_digest, const Hash32& challenge_digest,
                                  const Hash32& final_activation_digest, const pins::Pins& pins = pins::production());

// A digest meets a target when, read as big-endian unsigned numbers, digest <= target.
bool meets_target(const Hash32& digest, const Hash32& target);

}  // namespace vask::consensus
