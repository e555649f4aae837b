#include "consensus/block_proof.h"

#include "marketplace/debug_text.h"

namespace vask::consensus {

using marketplace::DebugStruct;

namespace {

void absorb_proof_bytes(Blake3& h, const Bytes& bytes) {
  h.update_le<std::uint64_t>(bytes.size());
  h.update(bytes);
}

}  // namespace

void BlockProof::absorb(Blake3& h) const {
  h.update_le<std::uint16_t>(tag());
  std::visit(
      [&h](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        h.update_le<std::uint32_t>(p.algorithm_version);
        if constexpr (std::is_same_v<P, V1>) {
          h.update_le<std::uint32_t>(p.model_version);
          h.update_le<std::uint64_t>(p.nonce);
          h.update(p.model_root).update(p.output_digest).update(p.work_digest);
        } else {
          h.update_le<std::uint32_t>(p.proof_version);
          h.update_le<std::uint64_t>(p.nonce);
          if constexpr (std::is_same_v<P, V4>) h.update(p.proof_system_digest);
          h.update(p.model_manifest_digest).update(p.challenge_digest).update(p.final_activation_digest);
          h.update(p.work_digest);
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
          DebugStruct d(std::is_same_v<P, V2> ? "V2" : std::is_same_v<P, V3> ? "V3" : "V4");
          d.field("algorithm_version", p.algorithm_version).field("proof_version", p.proof_version).field("nonce", p.nonce);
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
