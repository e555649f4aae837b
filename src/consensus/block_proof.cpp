/*
 * Hashes and prints block proofs by visiting the variant. V1 is handled in its own branch. V2 to
 * V4 share one path, where if constexpr steps add the V4 proof-system digest and the V3 or V4
 * proof bytes. The absorb order follows the wire layout of the codec, except that the tag is a
 * u16, the network id is left out and proof bytes carry a u64 length.
 */
#include "consensus/block_proof.h"

#include "marketplace/debug_text.h"

namespace vask::consensus {

using marketplace::DebugStruct;

namespace {

void absorb_proof_bytes(DigestSink& h, const Bytes& bytes) {
  // The length goes in first so the proof bytes' extent is fixed within the digest input.
  h.u64(bytes.size());
  h.bytes(bytes);
}

}  // namespace

void BlockProof::absorb(DigestSink& h) const {
  // The tag comes first, so variants whose leading fields are equal still feed different inputs.
  h.u16(tag());
  std::visit(
      [&h](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        // algorithm_version is common to every variant, so it is absorbed before the branch.
        h.u32(p.algorithm_version);
        if constexpr (std::is_same_v<P, V1>) {
          h.u32(p.model_version);
          h.u64(p.nonce);
          h.hash(p.model_root);
          h.hash(p.output_digest);
          h.hash(p.work_digest);
        } else {
          h.u32(p.proof_version);
          h.u64(p.nonce);
          if constexpr (std::is_same_v<P, V4>) h.hash(p.proof_system_digest);
          h.hash(p.model_manifest_digest);
          h.hash(p.challenge_digest);
          h.hash(p.final_activation_digest);
          h.hash(p.work_digest);
          if constexpr (std::is_same_v<P, V3>) absorb_proof_bytes(h, p.structured_proof);
          if constexpr (std::is_same_v<P, V4>) absorb_proof_bytes(h, p.transparent_proof);
        }
      },
      value);
}

std::string BlockProof::debug() const {
  return std::visit(
      [](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, V1>) {
          return DebugStruct("V1")
              .field("algorithm_version", p.algorithm_version)
              .field("model_version", p.model_version)
              .field("nonce", p.nonce)
              .field("model_root", p.model_root)
              .field("output_digest", p.output_digest)
              .field("work_digest", p.work_digest)
              .finish();
        } else {
          // Label from the alternative's type. Anything that is neither V2 nor V3 is V4.
          DebugStruct d(std::is_same_v<P, V2> ? "V2" : std::is_same_v<P, V3> ? "V3" : "V4");
          d.field("algorithm_version", p.algorithm_version)
              .field("proof_version", p.proof_version)
              .field("nonce", p.nonce);
          if constexpr (std::is_same_v<P, V4>) d.field("proof_system_digest", p.proof_system_digest);
          d.field("model_manifest_digest", p.model_manifest_digest)
              .field("challenge_digest", p.challenge_digest)
              .field("final_activation_digest", p.final_activation_digest)
              .field("work_digest", p.work_digest);
          if constexpr (std::is_same_v<P, V3>) d.field("structured_proof", ByteSpan(p.structured_proof));
          if constexpr (std::is_same_v<P, V4>) d.field("transparent_proof", ByteSpan(p.transparent_proof));
          return d.finish();
        }
      },
      value);
}

}  // namespace vask::consensus
