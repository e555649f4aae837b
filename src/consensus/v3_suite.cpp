/*
 * Hashes the compiled Dory V3 proof-system parameters into per-component digests and a suite
 * manifest digest. Each of the six components has a context string and a table of labelled fields.
 * absorb_dory_v3_component writes a format field and then every row as a length-framed label and
 * value, taking the setup identity and the preprocessing record digest from the pins.
 * dory_v3_component_digest finalizes a Blake3Sink built from the component's context.
 * production_dory_v3_suite_manifest gathers fixed version numbers, the two pins and the six
 * component digests into a 345-byte manifest, whose derived-key BLAKE3 is the suite digest,
 * computed once per process for the production pins.
 */
#include "consensus/v3_suite.h"

#include <fmt/format.h>

#include <limits>

namespace vask::consensus {
namespace {

// Selects how a row's value is encoded. Text and Tag write the text bytes, and U8 to U64 write the
// number little-endian at that width. SetupIdentity and PreprocessingRecordDigest write 32 pin
// bytes, and NativeCounts expands into the kNativeBlake3Counts pairs.
enum class DescriptorKind { Text, Tag, U8, U16, U32, U64, SetupIdentity, PreprocessingRecordDigest, NativeCounts };

// number is read only for the integer kinds and text only for Text and Tag, while the unused one
// is left 0 or empty. The label is written for every kind except NativeCounts, whose entries
// supply their own labels.
struct DescriptorField {
  std::string_view label;
  DescriptorKind kind;
  std::uint64_t number;
  std::string_view text;
};

// count is held as u64 in the table but must fit in u32 when absorbed; this is checked at absorb
// time, not at compile time.
struct NativeCount {
  std::string_view label;
  std::uint64_t count;
};

using K = DescriptorKind;

// Absorbed as the first field of every component, so the framing rule itself is part of each
// component digest. The static_assert fixes the text's length, so any edit to it stops the build.
constexpr std::string_view kDescriptorFormat =
    "label-u16le-length || label || value-u32le-length || value; fields in call order; v1";
static_assert(kDescriptorFormat.size() == 84);

// The descriptor tables, transcribed field by field; each table lists the fields that follow
// "descriptor-format".
// Relation parameters, context "VASK/BRIGHTWEAVE/V3/SUITE/RELATION-PARAMETERS/V1"; fields 2 onward.
constexpr DescriptorField kRelationFields[] = {
    {"relation", K::Text, 0, "Brightweave integer relation; Dory-native V3 profile v1"},
    {"pow-type", K::U16, 3, ""},
    {"algorithm-version", K::U32, 2, ""},
    {"proof-version", K::U32, 1, ""},
    {"model-version", K::U32, 2, ""},
    {"batch", K::U32, 128, ""},
    {"dimension", K::U32, 4096, ""},
    {"layers", K::U32, 384, ""},
    {"banks", K::U32, 3, ""},
    {"layers-per-bank", K::U32, 128, ""},
    {"model-byte-minimum", K::U8, 0, ""},
    {"model-byte-maximum", K::U8, 250, ""},
    {"model-value-center", K::U16, 125, ""},
    {"transition-modulus", K::U32, 134217689, ""},
    {"output-modulus", K::U16, 251, ""},
    {"maximum-output-quotient", K::U32, 534731, ""},
    {"model-value-map", K::Text, 0, "u8 x in 0..=250 maps to the canonical signed integer x - 125"},
    {"challenge-domain", K::Text, 0, "VASK/BRIGHTWEAVE/CHALLENGE/V3-DORY/V1"},
    {"challenge-fields", K::Text, 0,
     "pow_type_u16le,algorithm_version_u32le,proof_version_u32le,network_id[32],suite_digest[32],manifest_digest[32],"
     "model_identity_digest[32],previous_block[32],transaction_root[32],height_u64le,timestamp_u64le,target[32],nonce_"
     "u64le"},
    {"mask-domain", K::Text, 0, "VASK/BRIGHTWEAVE/MASKCOEFF/V3-DORY/V1"},
    {"mask-sampler", K::Text, 0,
     "BLAKE3 XOF over challenge_digest[32],layer_u32le; accept each XOF byte <=250 until "
     "count=1+log2(rows)+log2(columns)"},
    {"output-domain", K::Text, 0, "VASK/BRIGHTWEAVE/OUTPUT/V3-DORY/V1"},
    {"output-activation-bytes", K::U64, 524288, ""},
    {"output-fields", K::Text, 0,
     "challenge_digest[32],activation_length_u64le equal to "
     "output-activation-bytes,activation_bytes[activation_length] each 0..=250"},
    {"work-domain", K::Text, 0, "VASK/BRIGHTWEAVE/WORK/V3-DORY/V1"},
    {"work-fields", K::Text, 0,
     "suite_digest[32],challenge_digest[32],model_identity_digest[32],final_activation_digest[32]"},
    {"target-comparison", K::Text, 0,
     "unsigned lexicographic comparison of 32 digest bytes; winning work_digest <= block target"},
};

// Model codec parameters, context "VASK/BRIGHTWEAVE/V3/SUITE/MODEL-CODEC-PARAMETERS/V1"; fields 2 onward.
constexpr DescriptorField kModelCodecFields[] = {
    {"model-bank-magic", K::Tag, 0, "VASKBNK2"},
    {"model-bank-format-version", K::U32, 2, ""},
    {"model-bank-header-bytes", K::U32, 184, ""},
    {"maximum-model-byte", K::U8, 250, ""},
    {"integer-endian", K::Text, 0, "little-endian"},
    {"header-fields", K::Text, 0,
     "magic[8],format_version_u32le,header_bytes_u32le,model_version_u32le,dimension_u32le,batch_u32le,layers_u32le,"
     "base_input_bytes_u64le,bytes_per_layer_u64le,payload_bytes_u64le,raw_blake3_root[32],layer_roots_aggregate[32],"
     "pcs_parameter_digest[32],pcs_commitment_root[32]"},
    {"v3-header-field-interpretation", K::Text, 0,
     "pcs_parameter_digest[32] must equal the Dory V3 suite digest; pcs_commitment_root[32] must equal the ordered "
     "Dory V3 commitment root"},
    {"raw-root", K::Text, 0, "plain BLAKE3 over base bytes followed by layers in ascending order; header excluded"},
    {"layer-roots-domain", K::Text, 0, "VASK/BRIGHTWEAVE/V2/LAYER-ROOTS"},
    {"manifest-domain", K::Text, 0, "VASK/BRIGHTWEAVE/V2/MANIFEST"},
    {"dory-model-identity-version", K::U16, 1, ""},
    {"dory-model-record-version", K::U16, 2, ""},
    {"commitment-root-domain", K::Text, 0, "VASK/BRIGHTWEAVE/V3/DORY-MODEL-COMMITMENTS/V1"},
    {"model-identity-domain", K::Text, 0, "VASK/BRIGHTWEAVE/V3/DORY-MODEL-IDENTITY/V1"},
    {"model-record-domain", K::Text, 0, "VASK/BRIGHTWEAVE/V3/DORY-MODEL-COMMITMENT-RECORD/V2"},
    {"model-record-canonical-bytes", K::U32, 166, ""},
    {"model-record-digest-fields", K::Text, 0,
     "record_version_u16le,suite_digest[32],manifest_digest[32],model_identity_digest[32],setup_identity[32],padded_"
     "variables_u32le,commitment_root[32]"},
    {"model-record-json-fields", K::Text, 0,
     "record_version,suite_digest,manifest,manifest_digest,model_identity,model_identity_digest,setup_identity,padded_"
     "variables,commitment_root,record_digest; JSON audit-only; unknown/duplicate fields reject; top-level digest "
     "fields use lowercase hex; nested manifest byte arrays and identity commitment encodings retain their own strict "
     "codecs; JSON bytes not consensus hashed"},
    {"gt-canonical-bytes", K::U32, 576, ""},
    {"gt-canonical-encoding", K::Text, 0,
     "validated canonical compressed BLS12-381 pairing-target encoding; exact decode, subgroup check, full "
     "consumption, byte-identical re-encode"},
    {"fixed-role-count", K::U16, 4, ""},
    {"fixed-role-order", K::Text, 0, "0=base_input,1=weight_bank_0,2=weight_bank_1,3=weight_bank_2"},
    {"base-axis-order", K::Text, 0, "[column,row] least-significant/fastest-changing first"},
    {"weight-axis-order", K::Text, 0, "[column,common,layer-within-bank] least-significant/fastest-changing first"},
    {"commitment-root-fields", K::Text, 0,
     "identity_version_u16le,suite_digest[32],setup_identity[32],padded_variables_u32le,role_count_u16le,then for each "
     "fixed role in order: role_tag_u16le,commitment_length_u32le=576,commitment[576]"},
    {"identity-fields", K::Text, 0,
     "identity_version_u16le,suite_digest[32],model_version_u32le,batch_u32le,dimension_u32le,layers_per_bank_u32le,"
     "bank_count_u32le,model_byte_root[32],layer_roots_aggregate[32],setup_identity[32],padded_variables_u32le,"
     "commitment_root[32]"},
    {"legacy-separation", K::Text, 0,
     "legacy ModelPcsIdentity V1 and its WHIR domains are not accepted or reinterpreted"},
};

// Dory backend parameters, context "VASK/BRIGHTWEAVE/V3/SUITE/DORY-BACKEND-PARAMETERS/V1"; fields 2 onward.
constexpr DescriptorField kDoryBackendFields[] = {
    {"curve", K::Text, 0, "BLS12-381"},
    {"scalar-field", K::Text, 0, "BLS12-381 Fr canonical 32-byte scalar encoding"},
    {"target-group", K::Text, 0, "BLS12-381 pairing output in validated Fq12 subgroup"},
    {"setup-version", K::U16, 1, ""},
    {"transcript-version", K::U16, 2, ""},
    {"setup-maximum-log-n", K::U32, 33, ""},
    {"setup-generator-count-per-group", K::U32, 131072, ""},
    {"shared-dory-nu", K::U32, 16, ""},
    {"shared-dory-sigma", K::U32, 17, ""},
    {"exact-nonzero-challenge-sampling", K::U8, 1, ""},
    {"hash-to-curve", K::Text, 0, "IETF XMD:SHA-256 SSWU random-oracle mapping"},
    {"g1-domain", K::Text, 0, "VASK_DORY_BLS12381G1_XMD:SHA-256_SSWU_RO_V1"},
    {"g2-domain", K::Text, 0, "VASK_DORY_BLS12381G2_XMD:SHA-256_SSWU_RO_V1"},
    {"setup-identity-domain", K::Text, 0, "VASK/BRIGHTWEAVE/DORY-BLS12-381-SETUP/V1"},
    {"transcript-domain", K::Text, 0, "VASK/BRIGHTWEAVE/DORY-BLS12-381-OPENING/V2"},
    {"generator-message", K::Text, 0, "setup_version_u16le,role_length_u64le,role,index_u64le"},
    {"setup-identity-fields", K::Text, 0,
     "setup_version_u16le,max_log_n_u64le,framed g1 label and length then ordered canonical g1 elements,framed g2 "
     "label and length then ordered canonical g2 elements,framed canonical h1,framed canonical h2,framed canonical "
     "pairing(h1,h2); every frame is label_length_u64le,label,value_length_u64le,value"},
    {"dory-profile", K::Text, 0,
     "transparent multilinear Dory commitment and opening; row-major nu/sigma split; no trusted setup or toxic waste"},
    {"scalar-bytes", K::U32, 32, ""},
    {"gt-bytes", K::U32, 576, ""},
    {"setup-identity", K::SetupIdentity, 0, ""},
};

// Native BLAKE3 parameters, context "VASK/BRIGHTWEAVE/V3/SUITE/NATIVE-BLAKE3-PARAMETERS/V1"; fields 2 onward.
constexpr DescriptorField kNativeBlake3Fields[] = {
    {"projection-version", K::U16, 2, ""},
    {"native-proof-version", K::U16, 1, ""},
    {"preprocessing-record-version", K::U16, 1, ""},
    {"activation-bytes", K::U64, 524288, ""},
    {"trace-rows", K::U64, 1048576, ""},
    {"", K::NativeCounts, 0, ""},
    {"source-order", K::Text, 0, "main_words,accumulator,preprocessing,adjacency_inverses"},
    {"opening-source-order", K::Text, 0,
     "execution:main,accumulator,preprocessing; adjacency:main,accumulator,inverses"},
    {"execution-proof-magic", K::Tag, 0, "VSB3EX01"},
    {"adjacency-proof-magic", K::Tag, 0, "VSB3AD01"},
    {"component-header-bytes", K::U32, 20, ""},
    {"scalar-bytes", K::U32, 32, ""},
    {"gt-bytes", K::U32, 576, ""},
    {"output-domain", K::Text, 0, "VASK/BRIGHTWEAVE/OUTPUT/V3-DORY/V1"},
    {"native-binding", K::Text, 0,
     "challenge digest and final activation digest determine a one-block BLAKE3 tree statement; verifier replays "
     "execution and adjacency; six claims join the unchanged 128-claim shared opening"},
    {"preprocessing-record-digest", K::PreprocessingRecordDigest, 0, ""},
    {"setup-identity", K::SetupIdentity, 0, ""},
};

// Shared algebra parameters, context "VASK/BRIGHTWEAVE/V3/SUITE/SHARED-ALGEBRA-PARAMETERS/V1"; fields 2 onward.
constexpr DescriptorField kSharedAlgebraFields[] = {
    {"aggregate-version", K::U16, 1, ""},
    {"aggregate-magic", K::Tag, 0, "VSDBLS01"},
    {"matrix-version", K::U16, 1, ""},
    {"matrix-magic", K::Tag, 0, "VSBLSM01"},
    {"transition-version", K::U16, 2, ""},
    {"transition-magic", K::Tag, 0, "VSBLST01"},
    {"range-logup-version", K::U16, 3, ""},
    {"range-logup-magic", K::Tag, 0, "VSBLSL01"},
    {"wiring-version", K::U16, 1, ""},
    {"wiring-magic", K::Tag, 0, "VSBLSW01"},
    {"output-bridge-version", K::U16, 1, ""},
    {"shared-layout-version", K::U16, 5, ""},
    {"shared-layout-magic", K::Tag, 0, "VSBLSS01"},
    {"native-composition-version", K::U16, 1, ""},
    {"fixed-model-binding-version", K::U16, 2, ""},
    {"fixed-model-binding-domain", K::Text, 0, "VASK/BRIGHTWEAVE/V3/DORY-FIXED-MODEL-BINDING/V2"},
    {"fixed-model-binding-fields", K::Text, 0,
     "binding_version_u16le,shared_layout_version_u16le,suite_digest[32],model_identity_digest[32],setup_identity[32],"
     "padded_variables_u32le,outer_binding_length_u32le,outer_binding[outer_binding_length]"},
    {"shared-opening-binding-domain", K::Text, 0, "VASK/BRIGHTWEAVE/V3/DORY-SHARED-OPENING-BINDING/V5"},
    {"shared-opening-binding-fields", K::Text, 0,
     "shared_layout_version_u16le,padded_variables_u32le,setup_identity[32],component_binding[32],matrix_count_u16le,"
     "then each matrix_transcript_digest[32],transition_count_u16le,then each "
     "arithmetic_transcript_digest[32],range_transcript_digest[32],wiring_transcript_digest[32]"},
    {"native-composition-binding-domain", K::Text, 0, "VASK/BRIGHTWEAVE/V3/DORY-NATIVE-COMPOSITION-BINDING/V1"},
    {"native-composition-binding-fields", K::Text, 0,
     "shared_layout_version_u16le,native_composition_version_u16le,dory_nu_u16le,dory_sigma_u16le,setup_identity[32],"
     "shared_opening_binding[32],native_opening_binding[32]"},
    {"maximum-shared-binding-bytes", K::U32, 4096, ""},
    {"padded-variables", K::U32, 33, ""},
    {"matrix-proof-count", K::U32, 3, ""},
    {"transition-proof-count", K::U32, 4, ""},
    {"shared-opening-claims", K::U32, 128, ""},
    {"native-suffix-opening-claims", K::U32, 6, ""},
    {"composed-opening-claims", K::U32, 134, ""},
    {"initialization-equality-links", K::U32, 2, ""},
    {"links-per-bank", K::U32, 3, ""},
    {"total-equality-links", K::U32, 11, ""},
    {"total-equality-claims", K::U32, 22, ""},
    {"final-output-bridge-claims", K::U32, 2, ""},
    {"maximum-matrix-proofs", K::U32, 3, ""},
    {"maximum-transition-proofs", K::U32, 4, ""},
    {"maximum-shared-layout-component-bytes", K::U32, 262128, ""},
    {"proof-order", K::Text, 0,
     "three matrix banks; initialization then three arithmetic/range transitions; wiring; equality links; final-output "
     "bridge; one 128-claim shared opening followed by six native BLAKE3 claims"},
    {"model-binding", K::Text, 0,
     "DoryV3ModelIdentityV1 digest and exact decoded base plus three bank commitments; legacy ModelPcsIdentity digest "
     "forbidden"},
};

// Candidate codec parameters, context "VASK/BRIGHTWEAVE/V3/SUITE/CANDIDATE-CODEC-PARAMETERS/V1"; fields 2 onward.
constexpr DescriptorField kCandidateCodecFields[] = {
    {"wire-frame-magic", K::Tag, 0, "VASK"},
    {"wire-version", K::U16, 1, ""},
    {"proof-kind", K::U8, 2, ""},
    {"v3-wire-tag", K::U8, 3, ""},
    {"wire-header-bytes", K::U32, 16, ""},
    {"wire-fixed-prefix-bytes", K::U32, 177, ""},
    {"wire-header-fields", K::Text, 0,
     "magic[4],network_magic[4],version_u16le,kind_u8,reserved_zero_u8,payload_length_u32le"},
    {"network-magic-domain", K::Text, 0, "VASK/WIRE/NETWORK-MAGIC/V1"},
    {"structured-length-bytes", K::U32, 4, ""},
    {"maximum-proof-bytes", K::U32, 262144, ""},
    {"maximum-structured-proof-bytes", K::U32, 261947, ""},
    {"candidate-payload-magic", K::Tag, 0, "VSV3CP02"},
    {"candidate-payload-version", K::U16, 2, ""},
    {"candidate-payload-header-bytes", K::U32, 18, ""},
    {"candidate-payload-fields", K::Text, 0,
     "magic[8],version_u16le,dory_length_u32le,native_blake3_length_u32le,dory_bytes,native_blake3_bytes; exact EOF"},
    {"proof-public-prefix-fields", K::Text, 0,
     "v3_wire_tag_u8,network_id[32],algorithm_version_u32le,proof_version_u32le,nonce_u64le,model_manifest_digest[32],"
     "challenge_digest[32],final_activation_digest[32],work_digest[32]"},
    {"proof-payload-tail", K::Text, 0, "structured_length_u32le,structured_bytes; exact EOF"},
    {"block-id-proof-fields", K::Text, 0,
     "pow_type_u16le,algorithm_version_u32le,proof_version_u32le,nonce_u64le,model_manifest_digest[32],challenge_"
     "digest[32],final_activation_digest[32],work_digest[32],structured_length_u64le,structured_bytes"},
    {"algebraic-binding-version", K::U16, 2, ""},
    {"algebraic-binding-domain", K::Text, 0, "VASK/BRIGHTWEAVE/V3/DORY-ALGEBRAIC-BINDING/V2"},
    {"algebraic-binding-fields", K::Text, 0,
     "binding_version_u16le,pow_type_u16le,network_id[32],algorithm_version_u32le,proof_version_u32le,suite_digest[32],"
     "model_record_digest[32],manifest_digest[32],model_identity_digest[32],previous_block[32],transaction_root[32],"
     "height_u64le,timestamp_u64le,target[32],nonce_u64le,challenge_digest[32],final_activation_digest[32],work_digest["
     "32]"},
    {"admission", K::Text, 0,
     "empty,oversized,truncated,trailing,legacy-binding,wrong-suite,wrong-model,wrong-setup and high-hash proofs "
     "reject without fallback"},
};

// The 26 (label, count) pairs of the native BLAKE3 descriptor, in order.
constexpr NativeCount kNativeBlake3Counts[] = {
    {"trace-variables", 20},
    {"main-width", 289},
    {"preprocessed-width", 84},
    {"source-selector-variables", 11},
    {"adjacency-selector-variables", 10},
    {"source-commitment-variables", 31},
    {"source-dory-nu", 11},
    {"source-dory-sigma", 20},
    {"shared-dory-nu", 16},
    {"shared-dory-sigma", 17},
    {"signed-word-tables", 576},
    {"accumulator-scalar-tables", 2},
    {"preprocessed-word-tables", 8},
    {"preprocessed-code-tables", 160},
    {"inverse-scalar-tables", 2},
    {"execution-constraint-degree", 16},
    {"execution-constraints", 1299},
    {"execution-sumcheck-degree", 17},
    {"adjacency-sumcheck-degree", 3},
    {"execution-terminal-evaluations", 746},
    {"adjacency-terminal-evaluations", 580},
    {"execution-opening-claims", 3},
    {"adjacency-opening-claims", 3},
    {"physical-source-commitments", 4},
    {"composed-opening-claims", 134},
    {"proposed-aggregate-claim-cap", 256},
};

// Pairs a component's hashing context with its row table. The span refers to the static constexpr
// arrays above, so it outlives any call.
struct ComponentTable {
  std::string_view context;
  std::span<const DescriptorField> fields;
};

// Every enumerator returns from inside the switch. The fatal call after it is reached only for a
// value outside DoryV3Component, such as one cast from an integer.
ComponentTable table_of(DoryV3Component c) {
  switch (c) {
    case DoryV3Component::Relation: return {"VASK/BRIGHTWEAVE/V3/SUITE/RELATION-PARAMETERS/V1", kRelationFields};
    case DoryV3Component::ModelCodec: return {"VASK/BRIGHTWEAVE/V3/SUITE/MODEL-CODEC-PARAMETERS/V1", kModelCodecFields};
    case DoryV3Component::DoryBackend:
      return {"VASK/BRIGHTWEAVE/V3/SUITE/DORY-BACKEND-PARAMETERS/V1", kDoryBackendFields};
    case DoryV3Component::SharedAlgebra:
      return {"VASK/BRIGHTWEAVE/V3/SUITE/SHARED-ALGEBRA-PARAMETERS/V1", kSharedAlgebraFields};
    case DoryV3Component::NativeBlake3:
      return {"VASK/BRIGHTWEAVE/V3/SUITE/NATIVE-BLAKE3-PARAMETERS/V1", kNativeBlake3Fields};
    case DoryV3Component::CandidateCodec:
      return {"VASK/BRIGHTWEAVE/V3/SUITE/CANDIDATE-CODEC-PARAMETERS/V1", kCandidateCodecFields};
  }
  fatal("unknown Dory V3 component");
}

// label length (u16), label, value length (u32), value.
void put_field(DigestSink& sink, std::string_view label, ByteSpan value) {
  // The label length is cast to u16 on the next line, so a longer label would be framed with a
  // wrong length. This check stops that before anything is written.
  if (label.size() > std::numeric_limits<std::uint16_t>::max()) fatal("fixed descriptor label fits in u16");
  // For example, label "batch" with a U32 value writes a 2-byte length 5, the five label bytes, a
  // 4-byte length 4 and the four value bytes: 15 bytes in all.
  sink.u16(static_cast<std::uint16_t>(label.size()));
  sink.absorb(as_bytes(label));
  sink.u32(static_cast<std::uint32_t>(value.size()));
  sink.absorb(value);
}

// Table numbers must fit their declared kind, because static_cast keeps only the low bytes. For
// example, U16 with 125 stores the bytes 7D 00, which are framed with a value length of 2.
template <class T>
void put_number_field(DigestSink& sink, std::string_view label, std::uint64_t v) {
  std::uint8_t b[sizeof(T)];
  store_le<T>(b, static_cast<T>(v));
  put_field(sink, label, ByteSpan(b, sizeof(T)));
}

}  // namespace

namespace {

// The constructor indexes this table by casting the kind, so row order must follow
// DoryV3SuiteErrorKind. Each message names the offending field through {0}.
constexpr VariantRow kSuiteErrorRows[] = {
    {"FieldMismatch", "Dory V3 suite field `{0}` is not canonical"},
    {"DigestMismatch", "Dory V3 suite digest field `{0}` is not canonical"},
    {"ComponentDigestMismatch", "Dory V3 component digest `{0}` does not match compiled parameters"},
    {"ZeroDigest", "Dory V3 suite digest field `{0}` is zero"},
};

}  // namespace

// Builds the message from the row chosen by kind, with the field name as placeholder 0, and keeps
// both for callers. kind must be one of the four kinds listed in kSuiteErrorRows, since it indexes
// that table directly.
DoryV3SuiteError::DoryV3SuiteError(DoryV3SuiteErrorKind kind, std::string_view field)
    : FieldError(kSuiteErrorRows[static_cast<std::size_t>(kind)], {text_field("0", std::string(field))},
                 SourceRule::None),
      kind_(kind),
      field_(field) {}

std::string_view dory_v3_component_context(DoryV3Component component) { return table_of(component).context; }

// Rows carry no index and are framed one after another, so reordering two rows changes the digest.
// Only the DoryBackend and NativeBlake3 tables contain pin-dependent kinds. The other four
// components therefore hash identically for any pin set.
void absorb_dory_v3_component(DigestSink& sink, DoryV3Component component, const pins::Pins& pins) {
  put_field(sink, "descriptor-format", as_bytes(kDescriptorFormat));
  for (const DescriptorField& f : table_of(component).fields) {
    switch (f.kind) {
      case K::Text:
      // Tag and Text are absorbed identically as their raw text bytes; the distinction exists only
      // in the tables.
      case K::Tag: put_field(sink, f.label, as_bytes(f.text)); break;
      case K::U8: put_number_field<std::uint8_t>(sink, f.label, f.number); break;
      case K::U16: put_number_field<std::uint16_t>(sink, f.label, f.number); break;
      case K::U32: put_number_field<std::uint32_t>(sink, f.label, f.number); break;
      case K::U64: put_number_field<std::uint64_t>(sink, f.label, f.number); break;
      case K::SetupIdentity: put_field(sink, f.label, ByteSpan(pins.v3_setup_identity.data(), 32)); break;
      case K::PreprocessingRecordDigest:
        put_field(sink, f.label, ByteSpan(pins.v3_preprocessing_record_digest.data(), 32));
        break;
      // The single NativeCounts row in kNativeBlake3Fields expands here into every count, each as
      // its own u32 field labelled by its pair. They land between trace-rows and source-order, and
      // the row's empty label is never written.
      case K::NativeCounts:
        for (const NativeCount& c : kNativeBlake3Counts) {
          // Guards the narrowing done by put_number_field. Every listed count fits; the largest is
          // 1299.
          if (c.count > std::numeric_limits<std::uint32_t>::max()) fatal("native BLAKE3 parameter fits u32");
          put_number_field<std::uint32_t>(sink, c.label, c.count);
        }
        break;
    }
  }
}

// Each call builds a fresh Blake3Sink from the component's context and rehashes the whole table,
// so callers needing a digest repeatedly should keep the result.
Hash32 dory_v3_component_digest(DoryV3Component component, const pins::Pins& pins) {
  Blake3Sink sink(dory_v3_component_context(component));
  absorb_dory_v3_component(sink, component, pins);
  return sink.finalize();
}

// One named wrapper per component. production_dory_v3_suite_manifest uses them to fill the six
// component digests.
Hash32 relation_parameters_digest(const pins::Pins& pins) {
  return dory_v3_component_digest(DoryV3Component::Relation, pins);
}
Hash32 model_codec_parameters_digest(const pins::Pins& pins) {
  return dory_v3_component_digest(DoryV3Component::ModelCodec, pins);
}
Hash32 dory_backend_parameters_digest(const pins::Pins& pins) {
  return dory_v3_component_digest(DoryV3Component::DoryBackend, pins);
}
Hash32 shared_algebra_parameters_digest(const pins::Pins& pins) {
  return dory_v3_component_digest(DoryV3Component::SharedAlgebra, pins);
}
Hash32 native_blake3_parameters_digest(const pins::Pins& pins) {
  return dory_v3_component_digest(DoryV3Component::NativeBlake3, pins);
}
Hash32 candidate_codec_parameters_digest(const pins::Pins& pins) {
  return dory_v3_component_digest(DoryV3Component::CandidateCodec, pins);
}

// Writes two u16 values, three u32 versions, the component versions as u16, the one-byte wire tag,
// nine u32 sizes, then eight 32-byte digests. With 18 component versions the total is 2+2+12=16,
// then 16+36=52, 52+1=53, 53+36=89 and 89+256=345 bytes. The bytes are built in a growable buffer
// and copied into the fixed array only after the length check.
std::array<std::uint8_t, kDoryV3SuiteManifestBytes> DoryV3ConsensusSuiteManifestV1::encode() const {
  Bytes b;
  b.reserve(kDoryV3SuiteManifestBytes);
  put_le<std::uint16_t>(b, manifest_version);
  put_le<std::uint16_t>(b, pow_type);
  put_le<std::uint32_t>(b, algorithm_version);
  put_le<std::uint32_t>(b, proof_version);
  put_le<std::uint32_t>(b, model_version);
  for (std::uint16_t v : component_versions) put_le<std::uint16_t>(b, v);
  b.push_back(v3_wire_tag);
  for (std::uint32_t v : {model_bank_format_version, batch, dimension, layers, banks, layers_per_bank, padded_variables,
                          maximum_proof_bytes, maximum_structured_proof_bytes})
    put_le<std::uint32_t>(b, v);
  // The eight digests are the two pins followed by the six component digests. 8×32=256 exactly
  // fills the remaining length, so they are appended without length prefixes and are identified by
  // position alone.
  for (const Hash32* h :
       {&setup_identity, &preprocessing_record_digest, &relation_parameters_digest, &model_codec_parameters_digest,
        &dory_backend_parameters_digest, &shared_algebra_parameters_digest, &native_blake3_parameters_digest,
        &candidate_codec_parameters_digest})
    put_bytes(b, ByteSpan(h->data(), h->size()));
  // Changing any field's count or width requires changing kDoryV3SuiteManifestBytes too; otherwise
  // every encode reaches fatal instead of returning.
  if (b.size() != kDoryV3SuiteManifestBytes) fatal("the Dory V3 suite manifest encodes to 345 bytes");
  std::array<std::uint8_t, kDoryV3SuiteManifestBytes> out;
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

// Derive-key BLAKE3 under the consensus-suite context over the 345 encoded bytes. For a given pin
// set, this is the value that V3 candidate parameters must carry as suite_digest.
Hash32 DoryV3ConsensusSuiteManifestV1::digest() const {
  const auto e = encode();
  return blake3_derive_key("VASK/BRIGHTWEAVE/V3/DORY-CONSENSUS-SUITE/V1", ByteSpan(e.data(), e.size()));
}

// The fixed numbers repeat values from the descriptor tables: pow type 3, versions 2, 1 and 2,
// batch 128, dimension 4096, 3 banks of 128 layers giving 384, padded variables 33, and proof
// limits 262144 and 261947. Nothing here checks that the two agree. Only the setup identity, the
// preprocessing digest and the component digests depend on the pins.
DoryV3ConsensusSuiteManifestV1 production_dory_v3_suite_manifest(const pins::Pins& pins) {
  DoryV3ConsensusSuiteManifestV1 m;
  m.manifest_version = 1;
  m.pow_type = 3;
  m.algorithm_version = 2;
  m.proof_version = 1;
  m.model_version = 2;
  // Eighteen entries, each written by encode as a u16; their order is part of the digest.
  m.component_versions = {1, 2, 1, 2, 1, 1, 2, 3, 1, 1, 5, 1, 2, 1, 1, 2, 2, 2};
  m.v3_wire_tag = 3;
  m.model_bank_format_version = 2;
  m.batch = 128;
  m.dimension = 4096;
  m.layers = 384;
  m.banks = 3;
  m.layers_per_bank = 128;
  m.padded_variables = 33;
  m.maximum_proof_bytes = 262'144;
  m.maximum_structured_proof_bytes = 261'947;
  m.setup_identity = pins.v3_setup_identity;
  m.preprocessing_record_digest = pins.v3_preprocessing_record_digest;
  m.relation_parameters_digest = relation_parameters_digest(pins);
  m.model_codec_parameters_digest = model_codec_parameters_digest(pins);
  m.dory_backend_parameters_digest = dory_backend_parameters_digest(pins);
  m.shared_algebra_parameters_digest = shared_algebra_parameters_digest(pins);
  m.native_blake3_parameters_digest = native_blake3_parameters_digest(pins);
  m.candidate_codec_parameters_digest = candidate_codec_parameters_digest(pins);
  return m;
}

// Built with the production pins on first use. C++ initialises a function-local static exactly
// once, even when first calls are concurrent.
const DoryV3ConsensusSuiteManifestV1& dory_v3_production_suite_manifest() {
  static const DoryV3ConsensusSuiteManifestV1 manifest = production_dory_v3_suite_manifest(pins::production());
  return manifest;
}

// Cached apart from the manifest so that V3 parameter checks against the production pins reuse one
// hash. A test pin set never reaches this cache, because v3_suite_digest calls it only for the
// production pins.
const Hash32& dory_v3_production_suite_digest() {
  static const Hash32 digest = dory_v3_production_suite_manifest().digest();
  return digest;
}

}  // namespace vask::consensus
