// The template tools' hashing: the final-activation digest of one production final activation
// (2,097,152 bytes; bench/digest-vs-b3sum runs it beside b3sum on the bytes it passes), and
// inspect-v4-search-batch over 64 production lanes (134 MB read from a file and hashed lane by
// lane, none meeting the target so that every lane is hashed). Bytes processed are the activation
// bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "consensus/v4_shape.h"
#include "miner/template_tools.h"
#include "test_world.h"

namespace {

using namespace vask;

Bytes random_activations(std::size_t lanes) {
  Bytes bytes(lanes * consensus::kProductionV4Shape.final_activation_bytes());
  std::mt19937 rng(2026);
  for (std::size_t i = 0; i < bytes.size(); i += 4) store_le<std::uint32_t>(bytes.data() + i, rng() % 0x7f000001u);
  return bytes;
}

// The bytes bench/digest-vs-b3sum hands over in the file named by VASK_DIGEST_BENCH_INPUT, or one
// random activation.
Bytes digest_input() {
  if (const char* path = std::getenv("VASK_DIGEST_BENCH_INPUT")) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return random_activations(1);
}

void BM_FinalActivationDigest(benchmark::State& state) {
  const Bytes activation = digest_input();
  if (activation.size() != consensus::kProductionV4Shape.final_activation_bytes()) {
    state.SkipWithError("the input is not a production final activation (2 MiB)");
    return;
  }
  Hash32 challenge{};
  challenge.fill(0x21);
  for (auto _ : state) {
    auto digest = miner::v4_final_activation_digest_from_bytes(challenge, activation);
    if (!digest.ok()) state.SkipWithError("the input holds a noncanonical word");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * activation.size()));
}
BENCHMARK(BM_FinalActivationDigest)->Unit(benchmark::kMillisecond);

void write(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

void BM_InspectSearchBatch64(benchmark::State& state) {
  const auto& world = node::testing::test_world();
  std::string pattern = (std::filesystem::temp_directory_path() / "vask-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path dir = pattern;
  miner::FrozenProductionV4Template frozen;
  frozen.format_version = 1;
  frozen.challenge.network_id = world.consensus.mainnet_network_id;
  frozen.challenge.height = 1;  // a zero target: no lane meets it
  write(dir / "template.json", miner::canonical_json(frozen, miner::kTemplateLabel).value());
  write(dir / "record.json", world.fixed_record_text);
  const Bytes batch = random_activations(miner::kMaxSearchBatchCount);
  write(dir / "batch.bin", std::string_view(reinterpret_cast<const char*>(batch.data()), batch.size()));

  miner::MinerConfig config;
  config.pins = world.pins();
  const miner::InspectV4SearchBatch command{(dir / "template.json").string(), 0, miner::kMaxSearchBatchCount,
                                            (dir / "batch.bin").string(), (dir / "record.json").string(),
                                            (dir / "winner.bin").string()};
  for (auto _ : state) {
    std::ostringstream out;
    auto ran = miner::run_inspect_v4_search_batch(command, config, out);
    if (!ran.ok()) {
      state.SkipWithError(ran.error().message().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InspectSearchBatch64)->Unit(benchmark::kMillisecond);

}  // namespace
