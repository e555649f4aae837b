// Bank relation proving on the emulated device against the host reference prover, on the tiny
// test world, and the weight output reduction kernel against host loops.
#include "prover/bank_relations.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <sstream>

#include "device_fixtures.h"
#include "field/poly.h"
#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/cuda/runtime.h"
#include "prover/bank_relations_kernels.h"
#include "prover/job_inputs.h"
#include "prover/parallel.h"
#include "prover_world.h"
#include "reference/v4_proof.h"
#include "support/temp_dir.h"

namespace vask::prover {
namespace {

using Ext = kb31_extension_t;
using gpu::prove::run_sync_in_place;
using testing::kTinyShape;
using verify::Transcript;
using verify::reference::BankTrace;

constexpr const V4Shape& kShape = kTinyShape;

std::mt19937_64& rng() {
  static std::mt19937_64 generator(29);
  return generator;
}
Ext random_ext() { return testing::random_ext(rng()); }
std::vector<Ext> random_exts(std::size_t n) { return testing::random_exts(rng(), n); }

// The tiny world, written once, and its replay as the reference sees it.
struct World {
  test_support::TempDir dir{"bank-relations"};
  testing::ProverWorld world = testing::write_prover_world(dir.path());
  std::vector<std::vector<kb31_t>> boundaries;
  std::vector<BankTrace> traces;

  World() {
    for (std::uint32_t b = 0; b < kShape.banks; ++b) {
      boundaries.push_back(
          b == 0 ? verify::reference::initial_activation(kShape, world.model.base_input, world.challenge_digest)
                 : traces.back().out.back());
      traces.push_back(verify::reference::replay_bank(kShape, world.model.bank_weights[b], world.challenge_digest, b,
                                                      boundaries.back()));
    }
  }
  // The bank's trace file as Montgomery words.
  std::vector<kb31_t> trace_file(std::uint32_t b) const {
    return testing::words_of(testing::read_file(world.paths.trace(b)));
  }
  BankRelationInputs inputs(std::uint32_t b) const {
    return BankRelationInputs{.bank = b,
                              .challenge_digest = world.challenge_digest,
                              .base_input = world.model.base_input,
                              .weights = world.model.bank_weights[b],
                              .resident = nullptr,
                              .boundary = boundaries[b]};
  }
};

const World& tiny_world() {
  // Destroyed at exit, which removes its directory.
  static const World world;
  return world;
}

// The bank's jagged trace on the device: the zero preprocessed column, then `main_columns` columns
// of `values` (the trace file's words).
DeviceJaggedTraceMle device_trace(std::vector<kb31_t> values, std::uint32_t bank, const TaskScope& scope,
                                  std::uint64_t main_columns = kShape.dynamic_columns()) {
  return testing::device_trace(std::move(values), bank, scope, main_columns, kShape);
}

Transcript started_transcript() {
  Transcript t = Transcript::fresh();
  for (std::uint32_t i = 0; i < 5; ++i) t.observe(kb31_t::from_canonical(7000 + i));
  return t;
}

// What a call returned, copied off the device inside the scope.
struct Outcome {
  std::optional<ProverError> error;
  std::array<consensus::BrightweaveV4RelationRepetitionProof, 2> repetitions;
  std::vector<verify::BrightweaveV4OpeningClaim> claims, boundary_claims;
  bool bank_owned = false;
  bool bank_is_resident = false;
  std::vector<kb31_t> trace_back;
  std::string report;
};

Outcome run_bank(const BankRelationInputs& inputs, std::vector<kb31_t> trace_values, Transcript& verifier,
                 field::Challenger& prover, bool resident = false) {
  Outcome out;
  auto ran = run_sync_in_place([&](TaskScope scope) {
    std::optional<DeviceBuffer<std::uint8_t>> resident_bank;
    BankRelationInputs in = inputs;
    if (resident) {
      resident_bank.emplace(DeviceBuffer<std::uint8_t>::from_host_slice(inputs.weights, scope).value());
      in.resident = &*resident_bank;
    }
    std::ostringstream report;
    auto result = prove_bank_relations(in, device_trace(std::move(trace_values), in.bank, scope), verifier, prover,
                                       scope, report, kShape);
    out.report = report.str();
    if (!result) {
      out.error = std::move(result).error();
      return;
    }
    out.repetitions = result->repetitions;
    out.claims = result->claims;
    out.boundary_claims = result->boundary_claims;
    out.bank_owned = result->bank.is_owned();
    out.bank_is_resident = resident_bank && result->bank.data() == resident_bank->data();
    const auto dense = result->trace.dense_data.dense.to_host().value();
    out.trace_back.assign(dense.begin() + static_cast<std::ptrdiff_t>(kShape.trace_column_height()), dense.end());
  });
  EXPECT_TRUE(ran.ok());
  return out;
}

// The report lines of one bank, in order, each time with six decimals.
void expect_report(const std::string& report, std::uint32_t bank) {
  std::vector<std::string> timed = {fmt::format("bank={} relation_upload_seconds=", bank)};
  for (std::uint32_t q = 0; q < 2; ++q)
    for (const char* what : {"matrix", "shift", "cubic", "total"})
      timed.push_back(fmt::format("bank={} repetition={} {}_seconds=", bank, q, what));
  std::istringstream lines(report);
  std::string line;
  for (const std::string& prefix : timed) {
    ASSERT_TRUE(std::getline(lines, line));
    ASSERT_TRUE(line.starts_with(prefix)) << line << " vs " << prefix;
    EXPECT_TRUE(testing::is_seconds(std::string_view(line).substr(prefix.size()))) << line;
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, fmt::format("real_bank_relations=VERIFIED bank={} repetitions=2", bank));
  EXPECT_FALSE(std::getline(lines, line)) << line;
  EXPECT_EQ(report.back(), '\n');
}

// ---------------------------------------------------------------------------------------------
// The relations

// Banks 0, 1, 2 in turn, each with its input boundary: the proofs and claims equal the reference
// prover's element by element, every transcript ends in the reference's state, bank 0 leaves no
// boundary claim and banks 1 and 2 one per repetition, the trace comes back unchanged and the
// uploaded bank is owned by the result.
TEST(BankRelations, EqualTheReferenceProverBankByBank) {
  const World& w = tiny_world();
  Transcript verifier = started_transcript(), prover = started_transcript(), reference = started_transcript();
  for (std::uint32_t b = 0; b < kShape.banks; ++b) {
    SCOPED_TRACE(b);
    const std::vector<kb31_t> trace = w.trace_file(b);
    const Outcome out = run_bank(w.inputs(b), trace, verifier, prover);
    ASSERT_FALSE(out.error) << out.error->message();
    const auto expected = verify::reference::prove_bank_relations(
        kShape, w.world.model.bank_weights[b], w.world.challenge_digest, b, w.boundaries[b], w.traces[b], reference);
    for (std::size_t q = 0; q < 2; ++q) {
      EXPECT_EQ(out.repetitions[q].matrix, expected.repetitions[q].matrix);
      EXPECT_EQ(out.repetitions[q].shift, expected.repetitions[q].shift);
      EXPECT_EQ(out.repetitions[q].cubic, expected.repetitions[q].cubic);
    }
    EXPECT_EQ(out.claims.size(), 10u);
    EXPECT_EQ(out.claims, expected.claims);
    EXPECT_EQ(out.boundary_claims.size(), b == 0 ? 0u : 2u);
    EXPECT_EQ(out.boundary_claims, expected.boundary_claims);
    EXPECT_TRUE(prover == reference);
    EXPECT_TRUE(verifier == reference);
    EXPECT_EQ(out.trace_back, trace);
    EXPECT_TRUE(out.bank_owned);
    expect_report(out.report, b);
  }
}

// A resident bank is borrowed, not copied, and gives the same proof.
TEST(BankRelations, ResidentBankIsBorrowed) {
  const World& w = tiny_world();
  Transcript verifier = started_transcript(), prover = started_transcript(), reference = started_transcript();
  const Outcome out = run_bank(w.inputs(1), w.trace_file(1), verifier, prover, /*resident=*/true);
  ASSERT_FALSE(out.error) << out.error->message();
  EXPECT_FALSE(out.bank_owned);
  EXPECT_TRUE(out.bank_is_resident);
  const auto expected = verify::reference::prove_bank_relations(
      kShape, w.world.model.bank_weights[1], w.world.challenge_digest, 1, w.boundaries[1], w.traces[1], reference);
  EXPECT_EQ(out.repetitions, expected.repetitions);
  expect_report(out.report, 1);
}

// A prover challenger one observation behind the verifier fails at the first point comparison.
TEST(BankRelations, ChallengerOutOfStepFailsAtTheMatrixPoint) {
  const World& w = tiny_world();
  Transcript verifier = started_transcript(), prover = started_transcript();
  verifier.observe(kb31_t::one());
  const Outcome out = run_bank(w.inputs(0), w.trace_file(0), verifier, prover);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "matrix layer point diverged");
}

// One changed preactivation breaks a relation: the call ends with the verifier's relation error
// while every point comparison still passes.
TEST(BankRelations, ChangedPreactivationIsRejectedByARelation) {
  const World& w = tiny_world();
  for (std::uint32_t bank : {0u, 2u}) {
    SCOPED_TRACE(bank);
    Transcript verifier = started_transcript(), prover = started_transcript();
    std::vector<kb31_t> trace = w.trace_file(bank);
    trace[kShape.activation_values() + 37] += kb31_t::one();  // layer 1, row 2, column 5
    const Outcome out = run_bank(w.inputs(bank), trace, verifier, prover);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->kind(), ProverErrorKind::Relation) << out.error->message();
  }
}

// Bank 0's trace replayed, consistently, from a boundary that is not the public initial
// activation: every relation holds, and the boundary check refuses it.
TEST(BankRelations, BankZeroBoundaryMustBeThePublicInitialActivation) {
  const World& w = tiny_world();
  std::vector<kb31_t> boundary = w.boundaries[0];
  boundary[3] += kb31_t::one();
  const BankTrace forged =
      verify::reference::replay_bank(kShape, w.world.model.bank_weights[0], w.world.challenge_digest, 0, boundary);
  BankRelationInputs inputs = w.inputs(0);
  inputs.boundary = boundary;
  Transcript verifier = started_transcript(), prover = started_transcript();
  const Outcome out = run_bank(inputs, forged.dynamic_table, verifier, prover);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message(), "public initial activation boundary diverged");
}

// ---------------------------------------------------------------------------------------------
// The pieces

// Both halves, counted from the first dynamic column: the batch reduction and the lift read the
// bank's values, not the zero preprocessed column before them.
TEST(BankRelationPieces, HalvesCountFromTheFirstDynamicColumn) {
  const World& w = tiny_world();
  const std::vector<kb31_t> trace = w.trace_file(1);
  const std::uint64_t R = kShape.rows, D = kShape.dimension, L = kShape.layers_per_bank, half = trace.size() / 2;
  const std::vector<Ext> point = random_exts(kShape.row_bits());
  const std::vector<Ext> eq = field::eq_table(point);
  auto ran = run_sync_in_place([&](TaskScope scope) {
    const DeviceJaggedTraceMle device = device_trace(trace, 1, scope);
    for (std::uint64_t offset : {std::uint64_t{0}, half}) {
      const std::vector<Ext> reduced = reduce_batches(device, offset, point, scope, kShape).value();
      ASSERT_EQ(reduced.size(), L * D);
      for (std::uint64_t l = 0; l < L; ++l)
        for (std::uint64_t c = 0; c < D; ++c) {
          Ext sum = Ext::zero();
          for (std::uint64_t r = 0; r < R; ++r) sum += eq[r] * trace[offset + c + D * r + R * D * l];
          EXPECT_EQ(reduced[c + D * l], sum);
        }
      const auto lifted = lift_dynamic_half(device, offset, scope, kShape).value();
      EXPECT_EQ(lifted.sizes(), (gpu::prove::Dimensions{1, half}));
      const std::vector<Ext> host = lifted.to_host().data();
      for (std::uint64_t i = 0; i < half; ++i) ASSERT_EQ(host[i], Ext::from_base(trace[offset + i])) << i;
    }
  });
  EXPECT_TRUE(ran.ok());
}

// A trace too short for a half: the activation half of a trace with half its main columns.
TEST(BankRelationPieces, LiftBeyondTheTraceIsRefused) {
  const World& w = tiny_world();
  const std::uint64_t half = kShape.trace_words() / 2;
  auto ran = run_sync_in_place([&](TaskScope scope) {
    const DeviceJaggedTraceMle shortened = device_trace(w.trace_file(0), 0, scope, kShape.dynamic_columns() / 2);
    EXPECT_TRUE(lift_dynamic_half(shortened, 0, scope, kShape).ok());
    const auto refused = lift_dynamic_half(shortened, half, scope, kShape);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "dynamic trace lift is out of range");
  });
  EXPECT_TRUE(ran.ok());
}

TEST(BankRelationPieces, HostReductions) {
  const std::uint64_t R = kShape.rows, D = kShape.dimension;
  std::vector<kb31_t> boundary(R * D);
  for (auto& x : boundary) x = kb31_t::from_canonical(static_cast<std::uint32_t>(rng()() % field::KB31_MODULUS));
  const std::vector<Ext> point = random_exts(kShape.row_bits());
  const std::vector<Ext> reduced = reduce_initial_activation(boundary, field::eq_table(point), kShape);
  ASSERT_EQ(reduced.size(), D);
  // Column k reduced over the rows is the boundary's multilinear extension at (point, k).
  for (std::uint64_t k = 0; k < D; ++k) {
    std::vector<Ext> at = point;
    for (std::uint32_t j = kShape.column_bits(); j-- > 0;)
      at.push_back(Ext::from_base(kb31_t::from_canonical((k >> j) & 1)));
    EXPECT_EQ(reduced[k], *field::mle_eval(boundary, at)) << k;
  }

  const std::vector<Ext> values = random_exts(16), row_point = random_exts(4);
  EXPECT_EQ(evaluate_row(values, row_point), *field::mle_eval(values, row_point));
  EXPECT_EQ(evaluate_row(std::vector<Ext>{values[0]}, {}), values[0]);

  // eq at index 0b101 of (x, y, z): x·(1 − y)·z.
  const std::vector<Ext> xyz = random_exts(3);
  EXPECT_EQ(equality_at_boolean(xyz, 5), xyz[0] * (Ext::one() - xyz[1]) * xyz[2]);
  EXPECT_EQ(equality_at_boolean({}, 0), Ext::one());
}

// The worker pool's ranges cover [0, n) once each, and what they wrote is there for the caller
// (in the race check's build: ordered before the caller's reads, and after its writes).
TEST(BankRelationPieces, WorkerPoolRanges) {
  constexpr std::uint64_t kCount = std::uint64_t{1} << 14;
  std::vector<std::uint64_t> seen(kCount, 0);
  const std::uint64_t offset = 5;
  parallel_ranges(kCount, 64, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end; ++i) seen[i] += i + offset;
  });
  for (std::uint64_t i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], i + offset) << i;
}

// ---------------------------------------------------------------------------------------------
// The weight output reduction kernel

// Runs the kernel over `rows` rows of `width` bytes on a grid of `blocks` blocks; the output has
// `blocks` entries, prefilled with a marker.
std::vector<Ext> reduce_weights(const std::vector<std::uint8_t>& weights, const std::vector<Ext>& eq,
                                std::uint64_t rows, std::uint64_t width, std::uint64_t blocks, const Ext& marker) {
  std::vector<Ext> out;
  auto ran = run_sync_in_place([&](TaskScope scope) {
    const auto w = DeviceBuffer<std::uint8_t>::from_host(weights, scope).value();
    const auto e = DeviceBuffer<Ext>::from_host(eq, scope).value();
    auto o = DeviceBuffer<Ext>::from_host(std::vector<Ext>(blocks, marker), scope).value();
    auto launched = gpu::prove::launch_kernel(weight_output_reduction(), dim3(gpu::prove::launch_dim(blocks), 1, 1),
                                              dim3(kWeightReductionThreads, 1, 1), 0, scope, w.data(), e.data(),
                                              o.data(), rows, width);
    ASSERT_TRUE(launched.ok());
    out = o.to_host().value();
  });
  EXPECT_TRUE(ran.ok());
  return out;
}

// Bytes 125, 126, 124, 250, 0 and 255 are the weights 0, 1, p − 1, 125, p − 125 and 130: rows of
// one byte under the unit table.
TEST(WeightOutputReduction, ByteValues) {
  const std::vector<std::uint8_t> bytes = {125, 126, 124, 250, 0, 255};
  const std::vector<std::uint32_t> expected = {0, 1, field::KB31_MODULUS - 1, 125, field::KB31_MODULUS - 125, 130};
  const std::vector<Ext> out = reduce_weights(bytes, {Ext::one()}, bytes.size(), 1, bytes.size(), Ext::zero());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(weight_byte_value(bytes[i]).to_canonical(), expected[i]);
    EXPECT_EQ(out[i], Ext::from_base(kb31_t::from_canonical(expected[i]))) << int{bytes[i]};
  }
}

// Rows narrower than a block, exactly one block wide, and wider with a remainder: each row's
// output is the host sum over a table of byte patterns (every byte value, then random bytes), and
// blocks beyond the rows write nothing.
TEST(WeightOutputReduction, EqualsTheHostLoop) {
  struct Case {
    std::uint64_t rows, width;
  };
  for (const Case c : {Case{5, 16}, Case{3, 256}, Case{2, 300}, Case{2, 1000}}) {
    SCOPED_TRACE(fmt::format("{} x {}", c.rows, c.width));
    std::vector<std::uint8_t> weights(c.rows * c.width);
    for (std::size_t i = 0; i < weights.size(); ++i)
      weights[i] = i < 256 ? static_cast<std::uint8_t>(i) : static_cast<std::uint8_t>(rng()());
    const std::vector<Ext> eq = random_exts(c.width);
    const Ext marker = random_ext();
    const std::vector<Ext> out = reduce_weights(weights, eq, c.rows, c.width, c.rows + 2, marker);
    for (std::uint64_t i = 0; i < c.rows; ++i) {
      Ext sum = Ext::zero();
      for (std::uint64_t j = 0; j < c.width; ++j) {
        const std::int64_t x = weights[i * c.width + j];
        const std::int64_t v = ((x - 125) % field::KB31_MODULUS + field::KB31_MODULUS) % field::KB31_MODULUS;
        sum += eq[j] * kb31_t::from_canonical(static_cast<std::uint32_t>(v));
      }
      EXPECT_EQ(out[i], sum) << i;
    }
    EXPECT_EQ(out[c.rows], marker);
    EXPECT_EQ(out[c.rows + 1], marker);
  }
}

}  // namespace
}  // namespace vask::prover
