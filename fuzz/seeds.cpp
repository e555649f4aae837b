// Writes the seed corpus of every fuzz target: valid encodings of seeded random records at the
// fuzzing shape, one folder per target under the given directory.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "../tests/consensus/fixed_artifact_json.h"
#include "../tests/consensus/test_pins.h"
#include "chain_fuzz.h"
#include "consensus/v4_opening_codec.h"
#include "crypto/bls12_381/encoding.h"
#include "fuzz_shape.h"
#include "peer_fuzz.h"
#include "test_world.h"
#include "verify/v4_proof_encoder.h"

namespace {

// Creates the folder when needed and ignores that error, because a folder that could not be made
// shows up as the file failing to open; the stream state after the write covers both failures. An
// existing seed of the same name is truncated and replaced.
bool write(const std::filesystem::path& dir, const std::string& name, const vask::Bytes& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vask;
  if (argc != 2) {
    std::fprintf(stderr, "usage: vask_fuzz_seeds <directory>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const consensus::V4Shape& shape = fuzz::kFuzzShape;
  bool ok = true;
  // Two seeds give two independent random records. Each record is encoded with claim counts 1 and
  // 16, giving names such as "seed2-claims16", and its transparent proof is written as "seed2".
  for (std::uint64_t seed : {1u, 2u}) {
    consensus::testing::RandomRecords random(seed);
    const auto opening = random.opening_reduction(shape);
    for (std::uint32_t claims : {1u, 16u}) {
      auto bytes = consensus::encode_brightweave_v4_opening_reduction(opening, claims, shape);
      // Every step is chained onto ok with &&, throughout main, so after the first failure the
      // later encodings and writes are skipped and the program ends with status 1.
      ok = ok && bytes.ok() &&
           write(root / "v4_opening_codec_fuzz", "seed" + std::to_string(seed) + "-claims" + std::to_string(claims),
                 *bytes);
    }
    auto proof = verify::encode_brightweave_v4_transparent_proof(random.transparent_proof(shape), shape);
    ok = ok && proof.ok() && write(root / "v4_transparent_codec_fuzz", "seed" + std::to_string(seed), *proof);
  }
  // The fixed-artifact record: one that validates under the consensus tests' pins, and one whose
  // digest does not match.
  const auto record = consensus::testing::fixture_fixed_artifact_record(consensus::testing::test_pins());
  auto wrong_digest = record;
  // Flipping the lowest bit of the first digest byte keeps the record well formed while its digest
  // no longer matches.
  wrong_digest.record_digest[0] ^= 1;
  for (const auto& [name, r] : {std::pair{"valid", record}, std::pair{"wrong-digest", wrong_digest}}) {
    const std::string text = consensus::testing::record_json(r);
    ok = ok && write(root / "fixed_artifact_record_fuzz", name, Bytes(text.begin(), text.end()));
  }
  // Request lines of every form, and near misses.
  const std::string requests[][2] = {
      {"forms",
       "RUN\tsearch\tc.bin\to.bin\nRUN\tfull\tc.bin\to.bin\r\nRUNBATCH\t64\tb.bin\to.bin\n"
       "RUNBATCHDIGEST\t1\tb.bin\to.bin\tch.bin\nEVICT\nQUIT\n"},
      {"refused", "RUNBATCH\t65\tb.bin\to.bin\nRUN\tsearch\t\to.bin\nRUN\tsearch\tc\x01\to\nRUNBATCH\t1x\ta\tb\n"},
      {"unterminated", "RUNBATCH\t+7\tb.bin\to.bin"},
  };
  // The "forms" text ends one line with CRLF and has a RUNBATCH count of 64; "refused" has a count
  // of 65, an empty field, a control byte and a count of "1x"; "unterminated" has no final newline
  // and a signed count.
  for (const auto& [name, text] : requests) {
    ok = ok && write(root / "replay_request_fuzz", name, Bytes(text.begin(), text.end()));
  }
  // JSON documents touching every kind of value, escape and number form.
  const std::string documents[][2] = {
      {"values", R"({"a":[null,true,false,0,-0,18446744073709551615,-9223372036854775808,1.5e-3,1E300],)"
                 R"("s":"\u00e9\ud83d\ude00\n\t\"\\\/","o":{"":{}},"e":[]})"},
      {"deep", std::string(130, '[') + std::string(130, ']')},
      {"whitespace", " \t\r\n[ 1 , \"x\" ]\n"},
  };
  // "deep" nests 130 empty arrays. "values" holds the 64-bit integer extremes, negative zero,
  // exponent forms, a surrogate pair and an empty key.
  for (const auto& [name, text] : documents) {
    ok = ok && write(root / "json_reader_fuzz", name, Bytes(text.begin(), text.end()));
  }
  // The launch documents of the node tests' test world: its beacon file (a certificate that
  // verifies under the test key), and its canonical plan.
  const auto& world = node::testing::test_world();
  const auto as_bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
  // Both launch targets get the same two seeds: the test world's beacon file, and a small object
  // with its keys in another order and spaces around it.
  for (const char* target : {"launch_certificate_fuzz", "launch_relay_answer_fuzz"}) {
    ok = ok && write(root / target, "beacon-file", as_bytes(world.beacon_text)) &&
         write(root / target, "reordered", as_bytes(R"( {"signature":"ab","round":1} )"));
  }
  ok = ok && write(root / "node_launch_plan_fuzz", "plan", as_bytes(world.plan_text));
  // Compressed points: the generators and the points at infinity.
  const auto g1 = bls12_381::encode_g1(bls12_381::g1_generator());
  const auto g2 = bls12_381::encode_g2(bls12_381::g2_generator());
  // Both encodings are all zero apart from a first byte of 0xc0, the form the comment above names
  // as the points at infinity; each length is its group's compressed size.
  Bytes g1_infinity(bls12_381::kG1CompressedBytes, 0);
  Bytes g2_infinity(bls12_381::kG2CompressedBytes, 0);
  g1_infinity[0] = g2_infinity[0] = 0xc0;
  ok = ok && write(root / "bls_point_decoding_fuzz", "g1", Bytes(g1.begin(), g1.end())) &&
       write(root / "bls_point_decoding_fuzz", "g2", Bytes(g2.begin(), g2.end())) &&
       write(root / "bls_point_decoding_fuzz", "g1-infinity", g1_infinity) &&
       write(root / "bls_point_decoding_fuzz", "g2-infinity", g2_infinity);
  // One pool server message of each kind, as a bare payload and framed.
  {
    // Builds "[7,7,...,7]", a JSON array of 32 sevens, used below for every identifier, nonce and
    // target field.
    std::string id = "[";
    for (int i = 0; i < 32; ++i) id += i == 0 ? "7" : ",7";
    id += "]";
    const std::string challenge = R"({"network_id":)" + id + R"(,"previous_block":)" + id + R"(,"transaction_root":)" +
                                  id + R"(,"height":1,"timestamp":2,"target":)" + id + "}";
    const std::string session = R"({"session_id":3,"connected":true,"worker":"w","payout":"p","accepted_shares":1,)"
                                R"("rejected_shares":0,"pool_blocks":0,"credited_devnet_atoms":0})";
    const std::pair<const char*, std::string> messages[] = {
        {"auth-challenge", R"({"type":"auth_challenge","protocol_version":2,"network_id":)" + id +
                               R"(,"consensus_fingerprint":)" + id + R"(,"nonce":)" + id + "}"},
        {"hello-ack", R"({"type":"hello_ack","protocol_version":2,"network_id":)" + id + R"(,"consensus_fingerprint":)" +
                          id + R"(,"session_id":9,"accounting_semantics":"a","persistence":"b"})"},
        {"job", R"({"type":"job","job":{"job_id":)" + id + R"(,"challenge":)" + challenge + R"(,"share_target":)" + id +
                    "}}"},
        {"share-result", R"({"type":"share_result","result":{"job_id":)" + id +
                             R"(,"nonce":5,"accepted":true,"block_accepted":false,"code":"ok","session":)" + session +
                             "}}"},
        {"error", R"({"code":"busy","message":"m","type":"error"})"},
    };
    for (const auto& [name, text] : messages) {
      // The frame is a four-byte big-endian length followed by the payload, with the top two bytes
      // always zero; a 300-byte text gets the prefix 0, 0, 1, 44. Only the low 16 bits of the size
      // are stored.
      Bytes framed{0, 0, static_cast<std::uint8_t>(text.size() >> 8), static_cast<std::uint8_t>(text.size())};
      framed.insert(framed.end(), text.begin(), text.end());
      ok = ok && write(root / "pool_message_fuzz", name, as_bytes(text)) &&
           write(root / "pool_message_fuzz", std::string(name) + "-framed", framed);
    }
  }
  // Chain and peer seeds bring their own target folder and name. The size checks after each loop
  // fail the run unless there are exactly 3 chain seeds and 17 peer seeds.
  for (const auto& seed : fuzz::chain_seeds()) ok = ok && write(root / seed.target, seed.name, seed.bytes);
  ok = ok && fuzz::chain_seeds().size() == 3;
  for (const auto& seed : fuzz::peer_seeds()) ok = ok && write(root / seed.target, seed.name, seed.bytes);
  ok = ok && fuzz::peer_seeds().size() == 17;
  // Any failed encoding, write or count check ends here with status 1; status 2 is kept for a
  // wrong argument count.
  if (!ok) {
    std::fprintf(stderr, "vask_fuzz_seeds: could not write the seeds under %s\n", argv[1]);
    return 1;
  }
  return 0;
}
