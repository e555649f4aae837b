// Verification timings: the complete verifier on a tiny-shape proof from the host reference
// prover, the production-shape public evaluations that run without a real proof (a layer mask
// over one bank, the initial activation, an activation vector), BaseFold openings at the
// production shape, and from those the estimate of a complete production verification.
#include <benchmark/benchmark.h>

#include <random>

#include "consensus/v4_digests.h"
#include "consensus/v4_shape.h"
#include "field/poseidon2_hash.h"
#include "verify/basefold_verifier.h"
#include "verify/v4_verifier.h"
#ifndef VASK_VERIFY_BENCH_NO_REFERENCE
#include "reference/v4_proof.h"
#include "verify_fixtures.h"
#endif

namespace {

using vask::field::kb31_extension_t;
using vask::field::kb31_t;
using vask::verify::Point;
constexpr auto kShape = vask::consensus::kProductionV4Shape;

std::mt19937_64& rng() {
  static std::mt19937_64 r(2024);
  return r;
}
kb31_t random_base() { return kb31_t::from_canonical(static_cast<std::uint32_t>(rng()() % vask::field::KB31_MODULUS)); }
Point random_point(std::size_t n) {
  Point p(n);
  for (auto& x : p) x = {{random_base(), random_base(), random_base(), random_base()}};
  return p;
}
vask::Hash32 digest() {
  vask::Hash32 h;
  h.fill(0x42);
  return h;
}

void BM_MaskEvaluationProduction(benchmark::State& state) {
  const Point layer = random_point(7), row = random_point(7), column = random_point(12);
  for (auto _ : state)
    benchmark::DoNotOptimize(vask::verify::brightweave_v4_mask_evaluation(digest(), 1, layer, row, column));
}
BENCHMARK(BM_MaskEvaluationProduction)->Unit(benchmark::kMillisecond);

void BM_InitialActivationEvaluationProduction(benchmark::State& state) {
  vask::Bytes base(kShape.base_input_bytes());
  for (auto& b : base) b = static_cast<std::uint8_t>(rng()() % 251);
  const Point row = random_point(7), column = random_point(12);
  for (auto _ : state)
    benchmark::DoNotOptimize(vask::verify::brightweave_v4_initial_activation_evaluation(digest(), base, row, column));
}
BENCHMARK(BM_InitialActivationEvaluationProduction)->Unit(benchmark::kMillisecond);

void BM_ActivationEvaluationProduction(benchmark::State& state) {
  std::vector<kb31_t> values(kShape.activation_values());
  for (auto& v : values) v = random_base();
  const Point row = random_point(7), column = random_point(12);
  for (auto _ : state)
    benchmark::DoNotOptimize(vask::verify::brightweave_v4_activation_evaluation(values, row, column));
}
BENCHMARK(BM_ActivationEvaluationProduction)->Unit(benchmark::kMillisecond);

// ---- BaseFold at the production shape ----
//
// No production proof can be made here (the columns are 2^23 entries), but the proof of all-zero
// columns can: every codeword is zero, so each Merkle tree has one digest per level and the
// openings are built without the trees. Its verification runs every check and every hash of a
// real one: all 270 queries, the component paths (24 levels, rows of 256 and 16 values) and the
// 23 query rounds, with both proofs of work ground for real.
struct ZeroOpening {
  vask::verify::BasefoldVerifierConfig config = vask::verify::BasefoldVerifierConfig::for_shape(kShape);
  std::vector<vask::consensus::KbDigest> commitments;
  std::vector<std::vector<kb31_extension_t>> evaluations;
  Point point;
  vask::verify::Transcript start = vask::verify::Transcript::fresh();
  vask::consensus::BaseFoldEvaluationProof proof;
};

vask::consensus::KbDigest as_kb(const vask::field::Poseidon2Digest& d) {
  vask::consensus::KbDigest k;
  for (int i = 0; i < 8; ++i) k[static_cast<std::size_t>(i)] = d.values[i];
  return k;
}

// The digest of every level of a tree of zero rows of `width` values: level 0 is a leaf.
std::vector<vask::field::Poseidon2Digest> zero_levels(std::size_t width, std::uint32_t levels) {
  const std::vector<kb31_t> zeros(width, kb31_t::zero());
  std::vector<vask::field::Poseidon2Digest> d{vask::field::leaf_hash(zeros)};
  for (std::uint32_t k = 0; k < levels; ++k) d.push_back(vask::field::poseidon2_compress(d.back(), d.back()));
  return d;
}

vask::consensus::MerkleOpening zero_opening(std::size_t width, std::uint32_t log_height, std::uint32_t queries) {
  const auto levels = zero_levels(width, log_height);
  vask::consensus::MerkleOpening o;
  o.width = static_cast<std::uint32_t>(width);
  o.log_height = log_height;
  o.merkle_root = as_kb(levels.back());
  o.values = vask::consensus::RowMajorMatrix<kb31_t>(queries, width, kb31_t::zero());
  o.paths = vask::consensus::RowMajorMatrix<vask::consensus::KbDigest>(queries, log_height);
  for (std::uint32_t q = 0; q < queries; ++q)
    for (std::uint32_t k = 0; k < log_height; ++k) o.paths.at(q, k) = as_kb(levels[k]);
  return o;
}

kb31_t grind(vask::verify::Transcript& t, unsigned bits) {
  for (std::uint32_t w = 0;; ++w) {
    vask::verify::Transcript trial = t;
    if (trial.check_witness(bits, kb31_t::from_canonical(w))) {
      t = trial;
      return kb31_t::from_canonical(w);
    }
  }
}

const ZeroOpening& production_zero_opening() {
  static const ZeroOpening z = [] {
    ZeroOpening z;
    const auto& c = z.config;
    const std::uint32_t codeword_bits = c.codeword_log_height();
    const std::size_t widths[2] = {kShape.weight_columns(), kShape.dynamic_columns()};
    for (std::size_t w : widths) {
      const auto root = zero_levels(w, codeword_bits).back();
      z.commitments.push_back(as_kb(*vask::field::merkle_commitment(root, codeword_bits, w)));
      z.evaluations.emplace_back(w, kb31_extension_t::zero());
    }
    z.point = random_point(c.log_height);
    vask::verify::Transcript t = z.start;
    auto& proof = z.proof;
    proof.grinding_witness = grind(t, c.batching_grind_bits);
    std::uint32_t batching_bits = 0;
    while ((std::size_t{1} << batching_bits) < widths[0] + widths[1]) ++batching_bits;
    (void)t.sample_point(batching_bits);
    t.observe_u64(z.point.size());
    for (std::uint32_t r = 0; r < c.log_height; ++r) {
      proof.round_messages.push_back({kb31_extension_t::zero(), kb31_extension_t::zero()});
      t.observe(kb31_extension_t::zero());
      t.observe(kb31_extension_t::zero());
      proof.fold_commitments.push_back(
          as_kb(zero_levels(vask::consensus::V4Shape::kQueryOpeningWidth, codeword_bits - 1 - r).back()));
      t.observe(std::span<const kb31_t>(proof.fold_commitments.back()));
      (void)t.sample_extension();
    }
    proof.final_value = kb31_extension_t::zero();
    t.observe(proof.final_value);
    proof.pow_witness = grind(t, c.pow_bits);
    for (std::size_t w : widths) proof.component_openings.push_back(zero_opening(w, codeword_bits, c.queries));
    for (std::uint32_t r = 0; r < c.log_height; ++r)
      proof.query_openings.push_back(
          zero_opening(vask::consensus::V4Shape::kQueryOpeningWidth, codeword_bits - 1 - r, c.queries));
    return z;
  }();
  return z;
}

bool verify_zero_opening(const ZeroOpening& z) {
  std::vector<std::span<const kb31_extension_t>> lists(z.evaluations.begin(), z.evaluations.end());
  vask::verify::Transcript t = z.start;
  return vask::verify::verify_basefold_evaluations(z.config, z.commitments, z.point, lists, z.proof, t).ok();
}

// One bank's BaseFold opening: 102,870 Poseidon2 permutations, nearly all in Merkle paths.
void BM_BasefoldOpeningProduction(benchmark::State& state) {
  const ZeroOpening& z = production_zero_opening();
  for (auto _ : state)
    if (!verify_zero_opening(z)) state.SkipWithError("the all-zero opening did not verify");
}
BENCHMARK(BM_BasefoldOpeningProduction)->Unit(benchmark::kMillisecond);

// The estimate of one complete verification at the production shape, on one core: what it runs
// beyond small sumchecks and transcript steps, in the numbers a production proof has: the three
// banks' openings, the final-activation digest, a layer mask per bank and repetition, the initial
// activation per repetition of bank 0 and the activation vector per final point.
void BM_CompleteVerificationProductionEstimate(benchmark::State& state) {
  const ZeroOpening& z = production_zero_opening();
  const Point layer = random_point(kShape.layer_bits()), row = random_point(kShape.row_bits()),
              column = random_point(kShape.column_bits());
  vask::Bytes base(kShape.base_input_bytes());
  for (auto& b : base) b = static_cast<std::uint8_t>(rng()() % 251);
  std::vector<kb31_t> values(kShape.activation_values());
  for (auto& v : values) v = random_base();
  constexpr std::uint32_t kRepetitions = vask::consensus::V4Shape::kRepetitions;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vask::consensus::brightweave_v4_final_activation_digest(digest(), values));
    for (std::uint32_t bank = 0; bank < kShape.banks; ++bank) {
      for (std::uint32_t e = 0; e < kRepetitions; ++e) {
        benchmark::DoNotOptimize(vask::verify::brightweave_v4_mask_evaluation(digest(), bank, layer, row, column));
        if (bank == 0)
          benchmark::DoNotOptimize(
              vask::verify::brightweave_v4_initial_activation_evaluation(digest(), base, row, column));
      }
      if (!verify_zero_opening(z)) state.SkipWithError("the all-zero opening did not verify");
    }
    for (std::uint32_t e = 0; e < kRepetitions; ++e)
      benchmark::DoNotOptimize(vask::verify::brightweave_v4_activation_evaluation(values, row, column));
  }
}
BENCHMARK(BM_CompleteVerificationProductionEstimate)->Unit(benchmark::kMillisecond);

#ifndef VASK_VERIFY_BENCH_NO_REFERENCE
using vask::verify::testing::kTinyShape;

void BM_CompleteVerificationTinyShape(benchmark::State& state) {
  const auto model = vask::verify::reference::Model::random(kTinyShape, 7);
  const auto instance = vask::verify::reference::prove_v4(kTinyShape, model, 8);
  for (auto _ : state) {
    auto r = vask::verify::verify_brightweave_v4_transparent_proof(instance.statement, instance.fixed_commitments,
                                                                   model.base_input, instance.proof, kTinyShape);
    if (!r.ok()) state.SkipWithError("the reference proof did not verify");
  }
}
BENCHMARK(BM_CompleteVerificationTinyShape)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
