/*
 * Builds a deterministic prover test world from a shape and a seed. It writes the model bank,
 * every bank's fixed artifacts and their record, a block template, the replay's traces and final
 * activation, and the dynamic-commitment record, and returns the same values in memory.
 * write_prover_world has to run its steps in order: manifest digest, then pins, then record
 * digest, then network id, then challenge, then challenge digest, then replay. Each later value
 * hashes or embeds the earlier ones. commit_dynamic_traces recomputes the dynamic commitments from
 * trace files on disk, so a test can check traces written by another program.
 */
#include "prover_world.h"

#include <fmt/format.h>

#include <fstream>
#include <random>

#include "common/blake3.h"
#include "common/error.h"
#include "consensus/chain_json.h"
#include "consensus/model_manifest.h"
#include "consensus/v4_digests.h"
#include "fixed_artifact_json.h"
#include "test_world.h"

namespace vask::prover::testing {
namespace {

namespace fs = std::filesystem;
using consensus::V4Shape;
using field::kb31_t;
using verify::reference::Component;

// Each byte takes the low 8 bits of one 64-bit draw, so a hash uses one draw per byte and advances
// the shared generator by that many.
Hash32 random_hash(std::mt19937_64& rng) {
  Hash32 h;
  for (auto& b : h) b = static_cast<std::uint8_t>(rng());
  return h;
}

// Writes the Montgomery form (`mont`), not the canonical value, 4 little-endian bytes per element;
// traces, codewords and tree nodes are all stored this way.
void put_words(Bytes& out, std::span<const kb31_t> values) {
  for (kb31_t v : values) put_le<std::uint32_t>(out, v.mont);
}

// Converts the 8 digest elements out of Montgomery form, which is the form the records and JSON
// carry.
std::array<std::uint32_t, 8> canonical_words(const consensus::KbDigest& d) {
  std::array<std::uint32_t, 8> out{};
  for (std::size_t i = 0; i < 8; ++i) out[i] = d[i].to_canonical();
  return out;
}

// The template as the miner writes it: every member present, the prover reading only two.
std::string template_json(const consensus::BlockChallenge& challenge, std::uint64_t nonce) {
  // Only `challenge` and `nonce` carry data; the coinbase repeats the height and the output and
  // transaction lists stay empty.
  json::Value coinbase = json::Value::object();
  coinbase.set("height", json::Value::u64(challenge.height));
  coinbase.set("outputs", json::Value::array());
  json::Value doc = json::Value::object();
  doc.set("format_version", json::Value::u64(1));
  doc.set("challenge", json::to_value(challenge));
  doc.set("coinbase", std::move(coinbase));
  doc.set("transactions", json::Value::array());
  doc.set("nonce", json::Value::u64(nonce));
  return json::write_pretty(doc);
}

// A bank's dynamic commitment: its table as columns of the shape's height, encoded and committed.
std::array<std::uint32_t, 8> commit_dynamic_table(const V4Shape& shape, const std::vector<kb31_t>& table) {
  // Splits the flat table into dynamic_columns() slices of trace_column_height() words each;
  // column j takes words j·h to (j+1)·h − 1. With h = 32, column 1 is words 32 to 63. The table
  // must hold at least columns × height words. The commitment, not the Merkle root, is what gets
  // recorded.
  std::vector<std::vector<kb31_t>> columns(shape.dynamic_columns());
  for (std::size_t j = 0; j < columns.size(); ++j)
    columns[j].assign(table.begin() + static_cast<std::ptrdiff_t>(j * shape.trace_column_height()),
                      table.begin() + static_cast<std::ptrdiff_t>((j + 1) * shape.trace_column_height()));
  return canonical_words(Component::commit(std::move(columns), shape.log_blowup).tree.commitment());
}

}  // namespace

// Produces {"banks":[{"bank":0,"commitment_words":[...]},...]} with a trailing newline; the
// doubled braces are fmt escapes, and banks 1 and 2 get a leading comma.
std::string dynamic_record_json(const std::array<std::array<std::uint32_t, 8>, 3>& commitments) {
  std::string banks;
  for (std::uint32_t b = 0; b < 3; ++b)
    banks += fmt::format("{}{{\"bank\":{},\"commitment_words\":{}}}", b == 0 ? "" : ",", b,
                         consensus::testing::json_array(commitments[b]));
  return fmt::format("{{\"banks\":[{}]}}\n", banks);
}

// Recomputes, from files, the commitments write_prover_world computes in memory, using the same
// commit_dynamic_table.
std::array<std::array<std::uint32_t, 8>, 3> commit_dynamic_traces(const fs::path& trace_prefix,
                                                                  const V4Shape& shape) {
  std::array<std::array<std::uint32_t, 8>, 3> out{};
  for (std::uint32_t b = 0; b < 3; ++b) {
    // The same name WorldPaths::trace builds.
    const fs::path path = trace_prefix.string() + "-bank" + std::to_string(b) + "-dynamic.bin";
    const std::vector<std::uint8_t> bytes = read_file(path);
    // A missing file reads as empty, so it fails here as a wrong length.
    if (bytes.size() != shape.trace_bytes()) fatal("test world: wrong trace length: " + path.string());
    std::vector<kb31_t> table(shape.trace_words());
    for (std::size_t i = 0; i < table.size(); ++i) {
      const std::uint32_t word = load_le<std::uint32_t>(bytes.data() + 4 * i);
      // Words are Montgomery forms and must lie below the modulus to be valid field
      // representations.
      if (word >= field::KB31_MODULUS) fatal("test world: trace word out of range: " + path.string());
      table[i] = kb31_t::from_montgomery(word);
    }
    out[b] = commit_dynamic_table(shape, table);
  }
  return out;
}

fs::path WorldPaths::record() const {
  return artifact_directory / std::string(consensus::kFixedArtifactRecordFileName);
}
fs::path WorldPaths::canonical_codeword(std::uint32_t bank) const {
  return artifact_directory / fmt::format("BRIGHTWEAVE-V4-FIXED-BANK-{}.codeword", bank);
}
fs::path WorldPaths::row_major_codeword(std::uint32_t bank) const {
  return artifact_directory / fmt::format("BRIGHTWEAVE-V4-FIXED-BANK-{}.row-major.codeword", bank);
}
fs::path WorldPaths::tree(std::uint32_t bank) const {
  return artifact_directory / fmt::format("BRIGHTWEAVE-V4-FIXED-BANK-{}.tree", bank);
}
fs::path WorldPaths::trace(std::uint32_t bank) const {
  return trace_prefix.string() + "-bank" + std::to_string(bank) + "-dynamic.bin";
}

// The stream is checked only after close, so a failed open, write or final flush all end in the
// same fatal error.
void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (!f) fatal("test world: cannot write " + path.string());
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  // No error is reported; an unreadable file yields an empty vector.
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

ProverWorld write_prover_world(const fs::path& directory, const V4Shape& shape, std::uint64_t seed) {
  // Three banks are required because the record, the commitment arrays and every per-bank loop
  // here are fixed at three.
  if (!shape.valid() || shape.banks != 3) fatal("test world: the shape must be valid and have three banks");
  // This generator feeds the random hashes, the challenge fields and the nonce in a fixed order,
  // so the same seed gives the same world; Model::random takes the seed itself.
  std::mt19937_64 rng(seed ^ 0x9e3779b97f4a7c15ull);
  ProverWorld w;
  w.shape = shape;
  w.paths.model = directory / "model.bin";
  w.paths.artifact_directory = directory / "artifacts";
  w.paths.template_file = directory / "template.json";
  w.paths.trace_prefix = directory / "trace";
  w.paths.dynamic_record = directory / "dynamic-commitments.json";
  w.paths.final_activation = directory / "final.bin";
  fs::create_directories(w.paths.artifact_directory);

  // The model bank: header, base input, the banks' weights.
  w.model = verify::reference::Model::random(shape, seed);
  consensus::ModelBankManifest manifest =
      consensus::manifest_with_dimensions(2, shape.dimension, shape.rows, shape.layers());
  // The payload is the base input followed by each bank's weights in bank order; the model file is
  // the manifest header followed by this payload, and the raw root hashes the payload alone.
  Bytes payload = w.model.base_input;
  for (const auto& bank : w.model.bank_weights) payload.insert(payload.end(), bank.begin(), bank.end());
  manifest.raw_blake3_root = blake3_hash(payload);
  // The remaining manifest roots are random because nothing in this world checks them against
  // content.
  manifest.layer_roots_aggregate = random_hash(rng);
  manifest.pcs_parameter_digest = random_hash(rng);
  manifest.pcs_commitment_root = random_hash(rng);
  const auto header = manifest.header();
  Bytes model_file(header.begin(), header.end());
  model_file.insert(model_file.end(), payload.begin(), payload.end());
  write_file(w.paths.model, model_file);

  // The pins: the manifest here, the record digest and the mainnet network below.
  w.pins = pins::production();
  w.pins.v4_model_manifest_digest = manifest.digest().value();

  // The fixed artifacts and their record.
  auto& r = w.record;
  r.record_version = 1;
  // Computed from the pins as they stand now, holding the world's manifest digest but still
  // production's record digest and network.
  r.proof_system_digest = consensus::brightweave_v4_proof_system_digest(w.pins);
  r.manifest = manifest;
  r.manifest_digest = w.pins.v4_model_manifest_digest;
  r.artifact_format_digest = consensus::brightweave_v4_fixed_artifact_format_digest(shape);
  for (std::uint32_t b = 0; b < 3; ++b) {
    w.fixed.push_back(verify::reference::commit_weights(shape, w.model.bank_weights[b]));
    const auto& tree = w.fixed.back().tree;
    const auto& rows = tree.rows();
    Bytes canonical, row_major, tree_file;
    // Column-major: for each column every row's element in turn, whereas the row-major file writes
    // row after row; both hold the same words.
    for (std::size_t c = 0; c < tree.width(); ++c)
      for (const auto& row : rows) put_le<std::uint32_t>(canonical, row[c].mont);
    for (const auto& row : rows) put_words(row_major, row);
    // The tree file holds every node in index order, not just the leaves.
    for (std::size_t i = 0; i < tree.node_count(); ++i) put_words(tree_file, tree.node(i));
    write_file(w.paths.canonical_codeword(b), canonical);
    write_file(w.paths.row_major_codeword(b), row_major);
    write_file(w.paths.tree(b), tree_file);
    auto& entry = r.banks[b];
    entry.bank = b;
    entry.commitment = canonical_words(tree.commitment());
    entry.merkle_root = canonical_words(tree.root());
    // Sizes and hashes describe the canonical codeword and the tree file; the row-major file has
    // no entry in the record.
    entry.codeword_bytes = canonical.size();
    entry.tree_bytes = tree_file.size();
    entry.codeword_blake3 = blake3_hash(canonical);
    entry.tree_blake3 = blake3_hash(tree_file);
  }
  // Computed only after all three bank entries are filled, since the digest covers them.
  r.record_digest = r.canonical_digest();
  w.pins.v4_fixed_artifact_record_digest = r.record_digest;
  const std::string record_text = consensus::testing::record_json(r);
  write_file(w.paths.record(), as_bytes(record_text));
  // Validated after the pins take the new record digest, so the record is checked against the pins
  // the world returns.
  if (auto valid = r.validate(w.pins, shape); !valid) fatal("test world: record: " + valid.error().message());
  // The network is the one the launch authority's test world derives from this record, so a
  // program pinned to that world (the block road's miner and node) and a prover pinned to this
  // world's pins agree on every pin.
  w.pins.mainnet_network_id = node::testing::build_test_world(r, record_text).consensus.mainnet_network_id;

  // The template of the world's network and the challenge digest the prover derives from it.
  w.challenge.network_id = w.pins.mainnet_network_id;
  w.challenge.previous_block = random_hash(rng);
  w.challenge.transaction_root = random_hash(rng);
  // Height falls in 1 to 100,000 and the timestamp in 1,790,000,000 to 1,790,000,999; the target
  // is every byte 0xff.
  w.challenge.height = 1 + rng() % 100000;
  w.challenge.timestamp = 1'790'000'000 + rng() % 1000;
  w.challenge.target.fill(0xff);
  w.nonce = rng();
  write_file(w.paths.template_file, as_bytes(template_json(w.challenge, w.nonce)));
  // Takes the same inputs the prover reads back: the template's challenge and nonce, the record's
  // manifest digest and the final pins. The network id must already be set, since the template
  // embeds it.
  w.challenge_digest = consensus::brightweave_v4_challenge_digest(w.challenge, w.nonce, r.manifest_digest, w.pins);

  // The replay: traces, final activation and the dynamic commitments.
  std::vector<kb31_t> boundary = verify::reference::initial_activation(shape, w.model.base_input, w.challenge_digest);
  for (std::uint32_t b = 0; b < 3; ++b) {
    const auto trace = verify::reference::replay_bank(shape, w.model.bank_weights[b], w.challenge_digest, b, boundary);
    Bytes file;
    put_words(file, trace.dynamic_table);
    write_file(w.paths.trace(b), file);
    w.dynamic_commitments[b] = commit_dynamic_table(shape, trace.dynamic_table);
    boundary = trace.out.back();
  }
  w.final_activation = boundary;
  Bytes final_file;
  // Unlike the traces, the final activation is written in canonical form.
  for (kb31_t v : w.final_activation) put_le<std::uint32_t>(final_file, v.to_canonical());
  write_file(w.paths.final_activation, final_file);
  write_file(w.paths.dynamic_record, as_bytes(dynamic_record_json(w.dynamic_commitments)));
  return w;
}

}  // namespace vask::prover::testing
