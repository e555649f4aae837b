// The JSON text of the fixed-artifact record and its parts, written field by field so that tests
// and fuzz seeds can break one member at a time.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "consensus/fixed_artifact.h"

namespace vask::consensus::testing {

// Renders the fixed-artifact record, its manifest and its banks as compact JSON by formatting each
// field in a fixed order, with byte arrays printed as comma-joined lists through json_array.
// record_json builds its nested text from manifest_json and bank_json. Each builder appends a
// caller-given extra string just before its closing brace, and JsonParts lets a caller replace
// whole members, so a test can inject or corrupt a single field.
inline std::string json_array(const auto& values) { return fmt::format("[{}]", fmt::join(values, ",")); }

// extra is written directly after pcs_commitment_root with no separator, so it must begin with a
// comma to stay valid JSON, e.g. `,"x":1`.
inline std::string manifest_json(const ModelBankManifest& m, std::string_view extra = "") {
  return fmt::format(
      R"({{"model_version":{},"dimension":{},"batch":{},"layers":{},"base_input_bytes":{},"bytes_per_layer":{},)"
      R"("payload_bytes":{},"raw_blake3_root":{},"layer_roots_aggregate":{},"pcs_parameter_digest":{},)"
      R"("pcs_commitment_root":{}{}}})",
      m.model_version, m.dimension, m.batch, m.layers, m.base_input_bytes, m.bytes_per_layer, m.payload_bytes,
      json_array(m.raw_blake3_root), json_array(m.layer_roots_aggregate), json_array(m.pcs_parameter_digest),
      json_array(m.pcs_commitment_root), extra);
}

// extra follows tree_blake3 with no separator, so it needs the same leading comma.
inline std::string bank_json(const BrightweaveV4FixedBankArtifactV1& b, std::string_view extra = "") {
  return fmt::format(
      R"({{"bank":{},"commitment":{},"merkle_root":{},"codeword_bytes":{},"tree_bytes":{},"codeword_blake3":{},)"
      R"("tree_blake3":{}{}}})",
      b.bank, json_array(b.commitment), json_array(b.merkle_root), b.codeword_bytes, b.tree_bytes,
      json_array(b.codeword_blake3), json_array(b.tree_blake3), extra);
}

// An empty manifest or banks string means the text is built from the record instead. version is
// inserted unquoted, so "1" is emitted as a number.
struct JsonParts {
  std::string version = "1";
  std::string manifest{}, banks{}, extra{}, bank_extra{};
};

inline std::string record_json(const BrightweaveV4FixedArtifactRecordV1& r, const JsonParts& parts = {}) {
  // Exactly three banks are emitted, from r.banks[0] to r.banks[2], and bank_extra is applied to
  // the first one only.
  const std::string banks = parts.banks.empty() ? fmt::format("[{},{},{}]", bank_json(r.banks[0], parts.bank_extra),
                                                              bank_json(r.banks[1]), bank_json(r.banks[2]))
                                                : parts.banks;
  return fmt::format(R"({{"record_version":{},"proof_system_digest":{},"manifest":{},"manifest_digest":{},)"
                     R"("artifact_format_digest":{},"banks":{},"record_digest":{}{}}})",
                     parts.version, json_array(r.proof_system_digest),
                     parts.manifest.empty() ? manifest_json(r.manifest) : parts.manifest, json_array(r.manifest_digest),
                     json_array(r.artifact_format_digest), banks, json_array(r.record_digest), parts.extra);
}

}  // namespace vask::consensus::testing
