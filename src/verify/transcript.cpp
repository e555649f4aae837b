/*
 * Builds and seeds the V4 transcript. The statement is hashed into one digest under its own
 * context, and that digest is the first thing a fresh challenger absorbs. Commitment binding and
 * relation-index binding then add tagged data in a fixed order that the prover repeats.
 */
#include "verify/transcript.h"

#include <string>

#include "common/error.h"

namespace vask::verify {

void BrightweaveV4TranscriptStatement::absorb(consensus::DigestSink& sink) const {
  sink.u32(1);
  challenge.absorb(sink);
  sink.u32(algorithm_version);
  sink.u32(proof_version);
  sink.u64(nonce);
  sink.hash(proof_system_digest);
  sink.hash(model_manifest_digest);
  sink.hash(challenge_digest);
  sink.hash(final_activation_digest);
  sink.hash(work_digest);
}

Hash32 BrightweaveV4TranscriptStatement::digest() const {
  consensus::Blake3Sink sink(kV4TranscriptStatementContext);
  absorb(sink);
  return sink.finalize();
}

void observe_tag(Transcript& transcript, std::string_view tag) { transcript.observe_tagged_bytes(as_bytes(tag)); }

Transcript brightweave_v4_transcript(const BrightweaveV4TranscriptStatement& statement) {
  Transcript transcript = Transcript::fresh();
  const Hash32 digest = statement.digest();
  transcript.observe_tagged_bytes(ByteSpan(digest.data(), digest.size()));
  return transcript;
}

void bind_brightweave_v4_commitments(Transcript& transcript, std::span<const KbDigest> fixed,
                                     std::span<const KbDigest> dynamic) {
  // Banks are bound as fixed/dynamic pairs, so unequal lists cannot be bound; this is handled
  // through fatal as a broken invariant, not returned as a Result error.
  if (fixed.size() != dynamic.size())
    fatal("commitment binding: " + std::to_string(fixed.size()) + " fixed but " + std::to_string(dynamic.size()) +
          " dynamic commitments");
  observe_tag(transcript, kV4CommitmentsTag);
  for (std::size_t bank = 0; bank < fixed.size(); ++bank) {
    transcript.observe(std::span<const kb31_t>(fixed[bank]));
    transcript.observe(std::span<const kb31_t>(dynamic[bank]));
  }
}

Result<void, BrightweaveV4RelationError> observe_relation_index(Transcript& transcript, std::string_view tag,
                                                                std::uint32_t bank, std::uint32_t repetition,
                                                                const V4Shape& shape) {
  // The range check comes before any absorption, so a rejected index leaves the transcript
  // untouched; for example, bank == shape.banks is rejected, since banks run from 0 to banks − 1.
  if (bank >= shape.banks || repetition >= V4Shape::kRepetitions)
    return Err{BrightweaveV4RelationError(BrightweaveV4RelationError::Kind::Index)};
  observe_tag(transcript, tag);
  transcript.observe_u64(bank);
  transcript.observe_u64(repetition);
  return ok_void;
}

}  // namespace vask::verify
