// The bank opening on the emulated device against the host reference prover, on the tiny test
// world, its refusals, and its kernels against host loops.
#include "prover/bank_opening.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "device_fixtures.h"
#include "field/poly.h"
#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/cuda/runtime.h"
#include "prover/bank_opening_kernels.h"
#include "prover/job_inputs.h"
#include "prover_world.h"
#include "reference/basefold.h"
#include "support/temp_dir.h"
#include "verify/opening_reduction.h"

namespace vask::prover {
namespace {

using Ext = kb31_extension_t;
using gpu::prove::Dimensions;
using gpu::prove::run_sync_in_place;
using testing::kTinyShape;
using verify::BrightweaveV4OpeningClaim;
using verify::BrightweaveV4OpeningClaimKind;
using verify::Transcript;

constexpr const V4Shape& kShape = kTinyShape;

std::mt19937_64& rng() {
  static std::mt19937_64 generator(107);
  return generator;
}
Ext random_ext() { return testing::random_ext(rng()); }
std::vector<Ext> random_exts(std::size_t n) { return testing::random_exts(rng(), n); }
std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng()());
  return v;
}

// The weight of a byte, written out independently of the kernels' helper.
kb31_t weight(std::uint8_t byte) {
  const std::int64_t v = ((std::int64_t{byte} - 125) % field::KB31_MODULUS + field::KB31_MODULUS) % field::KB31_MODULUS;
  return kb31_t::from_canonical(static_cast<std::uint32_t>(v));
}
std::vector<kb31_t> weights_of(std::span<const std::uint8_t> bytes) {
  std::vector<kb31_t> out;
  for (std::uint8_t b : bytes) out.push_back(weight(b));
  return out;
}

std::vector<Ext> joined(const std::vector<Ext>& a, const std::vector<Ext>& b) {
  std::vector<Ext> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The tiny world written to a directory of its own.
struct World {
  test_support::TempDir dir{"bank-opening"};
  testing::ProverWorld world = testing::write_prover_world(dir.path());

  std::vector<kb31_t> trace(std::uint32_t b) const {
    return testing::words_of(testing::read_file(world.paths.trace(b)));
  }
  KbDigest dynamic_commitment(std::uint32_t b) const {
    KbDigest d{};
    for (std::size_t k = 0; k < 8; ++k) d[k] = kb31_t::from_canonical(world.dynamic_commitments[b][k]);
    return d;
  }
  KbDigest fixed_commitment(std::uint32_t b) const { return world.fixed[b].tree.commitment(); }
  verify::reference::Component dynamic_component(std::uint32_t b) const {
    const std::vector<kb31_t> values = trace(b);
    const std::uint64_t h = kShape.trace_column_height();
    std::vector<std::vector<kb31_t>> columns;
    for (std::uint64_t j = 0; j < kShape.dynamic_columns(); ++j)
      columns.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(j * h),
                           values.begin() + static_cast<std::ptrdiff_t>((j + 1) * h));
    return verify::reference::Component::commit(std::move(columns), kShape.log_blowup);
  }

  // Twelve true claims on bank b's two parts, fixed and dynamic in turn, padded to 16 with copies
  // of the last, as the relations leave them.
  std::vector<BrightweaveV4OpeningClaim> claims(std::uint32_t b) const {
    const std::vector<kb31_t> fixed = weights_of(world.model.bank_weights[b]);
    const std::vector<kb31_t> dynamic = trace(b);
    std::vector<BrightweaveV4OpeningClaim> out;
    for (std::size_t i = 0; i < 12; ++i) {
      BrightweaveV4OpeningClaim claim;
      claim.kind = i % 3 == 1 ? BrightweaveV4OpeningClaimKind::Dynamic : BrightweaveV4OpeningClaimKind::Fixed;
      const bool is_fixed = claim.kind == BrightweaveV4OpeningClaimKind::Fixed;
      claim.column_point = random_exts(is_fixed ? kShape.weight_column_bits() : kShape.dynamic_column_bits());
      claim.row_point = random_exts(kShape.column_log_height);
      claim.value = *field::mle_eval(is_fixed ? fixed : dynamic, joined(claim.column_point, claim.row_point));
      out.push_back(std::move(claim));
    }
    while (out.size() < V4Shape::kClaimsPerBank) out.push_back(out.back());
    return out;
  }
};

const World& tiny_world() {
  // Destroyed at exit, which removes its directory.
  static const World world;
  return world;
}

DeviceJaggedTraceMle device_trace(std::vector<kb31_t> values, std::uint32_t bank, const TaskScope& scope,
                                  std::uint64_t main_columns = kShape.dynamic_columns()) {
  return testing::device_trace(std::move(values), bank, scope, main_columns, kShape);
}

Transcript started_transcript() {
  Transcript t = Transcript::fresh();
  for (std::uint32_t i = 0; i < 3; ++i) t.observe(kb31_t::from_canonical(9100 + i));
  return t;
}

// One call's inputs, changed by a refusal case.
struct Call {
  std::uint32_t bank = 0;
  std::uint64_t bank_argument = 0;
  std::filesystem::path artifact_directory;
  std::uint32_t maps_bank = 0;
  std::vector<std::uint8_t> weights;
  std::vector<kb31_t> trace;
  std::uint64_t main_columns = kShape.dynamic_columns();
  KbDigest fixed_commitment{}, dynamic_commitment{};
  std::vector<BrightweaveV4OpeningClaim> claims;
};

Call sound_call(const World& w, std::uint32_t bank) {
  return Call{.bank = bank,
              .bank_argument = bank,
              .artifact_directory = w.world.paths.artifact_directory,
              .maps_bank = bank,
              .weights = w.world.model.bank_weights[bank],
              .trace = w.trace(bank),
              .fixed_commitment = w.fixed_commitment(bank),
              .dynamic_commitment = w.dynamic_commitment(bank),
              .claims = w.claims(bank)};
}

struct Outcome {
  std::optional<consensus::BrightweaveV4OpeningReductionProof> proof;
  std::optional<ProverError> error;
  std::string report;
};

Outcome run_opening(const World& w, const Call& call, Transcript& prover, Transcript& verifier) {
  Outcome out;
  auto ran = run_sync_in_place([&](TaskScope scope) {
    const auto maps =
        FixedArtifactMaps::open(call.artifact_directory, w.world.record.banks[call.maps_bank], false, kShape);
    ASSERT_TRUE(maps.ok()) << maps.error().message();
    const DeviceBank bank = DeviceBank::owned(DeviceBuffer<std::uint8_t>::from_host_slice(call.weights, scope).value());
    const DeviceJaggedTraceMle trace = device_trace(call.trace, call.bank, scope, call.main_columns);
    std::ostringstream report;
    auto result =
        prove_real_bank_opening(call.bank_argument, *maps, bank, trace, call.fixed_commitment, call.dynamic_commitment,
                                call.claims, prover, verifier, scope, report, kShape);
    out.report = report.str();
    if (result)
      out.proof = std::move(result).value();
    else
      out.error = std::move(result).error();
  });
  EXPECT_TRUE(ran.ok());
  return out;
}

void expect_report(const std::string& report, std::uint32_t bank) {
  std::istringstream lines(report);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, fmt::format("bank={} opening_upload_seconds=0.000000", bank));
  for (const char* what : {"opening_recommit", "opening_reduction", "basefold_opening"}) {
    const std::string prefix = fmt::format("bank={} {}_seconds=", bank, what);
    ASSERT_TRUE(std::getline(lines, line));
    ASSERT_TRUE(line.starts_with(prefix)) << line << " vs " << prefix;
    EXPECT_TRUE(testing::is_seconds(std::string_view(line).substr(prefix.size()))) << line;
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, fmt::format("bank={} real_opening=VERIFIED claims=16", bank));
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

// ---------------------------------------------------------------------------------------------
// The opening

// Bank 2 (whose maps and report carry its number): the proof equals the reference prover's for
// the same claims and transcript state (handed the device's two grinding witnesses), both of the
// prover's transcripts end in the reference's state, and the verifier accepts the proof again
// from the starting state. The trace holds the zero preprocessed column before its 16 dynamic
// columns, so its dense area is one column larger than the dynamic values the length check counts.
// (One bank only: an opening takes over a minute under the race check.)
TEST(BankOpening, EqualsTheReferenceAndVerifies) {
  const World& w = tiny_world();
  const std::uint32_t b = 2;
  const Call call = sound_call(w, b);
  Transcript prover = started_transcript(), verifier = started_transcript(), reference = started_transcript();
  const Outcome out = run_opening(w, call, prover, verifier);
  ASSERT_FALSE(out.error) << out.error->message();
  ASSERT_TRUE(out.proof);
  const auto expected = verify::reference::prove_opening_reduction(
      w.world.fixed[b], w.dynamic_component(b), call.claims, reference, kShape,
      verify::reference::BasefoldWitnesses{out.proof->basefold.grinding_witness, out.proof->basefold.pow_witness});
  EXPECT_EQ(out.proof->sumcheck, expected.sumcheck);
  EXPECT_EQ(out.proof->fixed_evaluations, expected.fixed_evaluations);
  EXPECT_EQ(out.proof->dynamic_evaluations, expected.dynamic_evaluations);
  EXPECT_EQ(out.proof->basefold, expected.basefold);
  EXPECT_TRUE(prover == reference);
  EXPECT_TRUE(verifier == reference);

  Transcript again = started_transcript();
  EXPECT_TRUE(verify::verify_brightweave_v4_opening_reduction({call.fixed_commitment, call.dynamic_commitment},
                                                              call.claims, *out.proof, again, kShape)
                  .ok());
  expect_report(out.report, b);
}

// Every refusal of the bank opening (claim count, bank, lengths, trace, commitments, points), each
// from a sound call with one thing changed.
TEST(BankOpening, Refusals) {
  const World& w = tiny_world();
  struct Case {
    const char* name;
    std::function<void(Call&)> change;
    std::string message;
    bool before_device_work;  // nothing reported, the transcripts untouched
  };
  const std::vector<Case> cases = {
      {"15 claims", [](Call& c) { c.claims.pop_back(); }, "a V4 bank opening requires exactly 16 claims", true},
      {"17 claims", [](Call& c) { c.claims.push_back(c.claims.back()); },
       "a V4 bank opening requires exactly 16 claims", true},
      {"maps of another bank", [](Call& c) { c.maps_bank = 2; }, "fixed artifact bank mismatch", true},
      {"weights one byte short", [](Call& c) { c.weights.pop_back(); }, "wrong encoded bank length", true},
      {"weights one byte long", [](Call& c) { c.weights.push_back(125); }, "wrong encoded bank length", true},
      {"a dynamic column missing", [](Call& c) { c.main_columns -= 1; }, "wrong dynamic trace length", true},
      {"a dynamic column too many", [](Call& c) { c.main_columns += 1; }, "wrong dynamic trace length", true},
      {"a tampered dynamic trace", [](Call& c) { c.trace[100] += kb31_t::one(); },
       "reconstructed dynamic commitment differs from the transcript root", false},
      {"another fixed commitment", [](Call& c) { c.fixed_commitment[5] += kb31_t::one(); },
       "fixed artifact commitment mismatch", false},
      {"a fixed claim with a dynamic column point",
       [](Call& c) { c.claims[1].kind = BrightweaveV4OpeningClaimKind::Fixed; }, "wrong fixed RLC width", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call = sound_call(w, 1);
    c.change(call);
    Transcript prover = started_transcript(), verifier = started_transcript();
    const Outcome out = run_opening(w, call, prover, verifier);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->message(), c.message);
    EXPECT_TRUE(verifier == started_transcript());
    if (c.before_device_work) {
      EXPECT_EQ(out.report, "");
      EXPECT_TRUE(prover == started_transcript());
    }
  }
}

// A false claim value gives a proof the self-check refuses, with the verifier's error, and no
// VERIFIED line.
TEST(BankOpening, SelfCheckRefusesAFalseClaim) {
  const World& w = tiny_world();
  Call call = sound_call(w, 0);
  call.claims[4].value += Ext::one();
  Transcript prover = started_transcript(), verifier = started_transcript();
  const Outcome out = run_opening(w, call, prover, verifier);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->kind(), ProverErrorKind::Verifier) << out.error->message();
  EXPECT_EQ(out.report.find("real_opening=VERIFIED"), std::string::npos);
}

// A row-major fixed codeword has no digest: changed, it still opens, and the self-check refuses
// the rows it gives.
TEST(BankOpening, TamperedRowMajorCodewordIsRefusedByTheSelfCheck) {
  const World w;
  std::vector<std::uint8_t> codeword = testing::read_file(w.world.paths.row_major_codeword(2));
  std::vector<kb31_t> words = testing::words_of(codeword);
  codeword.clear();
  for (kb31_t& x : words) put_le<std::uint32_t>(codeword, (x + kb31_t::one()).mont);
  testing::write_file(w.world.paths.row_major_codeword(2), codeword);
  Transcript prover = started_transcript(), verifier = started_transcript();
  const Outcome out = run_opening(w, sound_call(w, 2), prover, verifier);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->kind(), ProverErrorKind::Verifier) << out.error->message();
  EXPECT_EQ(out.error->message(), "V4 BaseFold opening failed");
}

// The claims' weights: w_i = γ^(15 − i), so γ = 1 makes the combined claim the plain sum.
TEST(BankOpening, ClaimWeightsArePowersOfGammaFromTheLast) {
  const Ext gamma = random_ext();
  const std::vector<Ext> w = verify::opening::batching_coefficients(gamma, V4Shape::kClaimsPerBank);
  ASSERT_EQ(w.size(), 16u);
  EXPECT_EQ(w[15], Ext::one());
  EXPECT_EQ(w[0], gamma.pow(15));
  EXPECT_EQ(w[7], gamma.pow(8));
  for (const Ext& x : verify::opening::batching_coefficients(Ext::one(), 16)) EXPECT_EQ(x, Ext::one());
}

// ---------------------------------------------------------------------------------------------
// The pieces and kernels

// Runs `body` in a scope with the bank's bytes on the device.
void with_bytes(const std::vector<std::uint8_t>& bytes,
                const std::function<void(const std::uint8_t*, const TaskScope&)>& body) {
  auto ran = run_sync_in_place([&](TaskScope scope) {
    const auto device = DeviceBuffer<std::uint8_t>::from_host_slice(bytes, scope).value();
    body(device.data(), scope);
  });
  EXPECT_TRUE(ran.ok());
}

// Bytes 125, 126, 124, 250, 0 and 255 at the top of column 3 are 0, 1, p − 1, 125, p − 125 and
// 130; with coefficient 3 the only non-zero one (it is 1) the result is column 3, converted.
// Random coefficients give the host sum over the columns; 31 coefficients are refused.
TEST(FixedBankRlc, KnownAnswersAndTheHostSum) {
  const std::uint64_t rows = kShape.trace_column_height(), width = kShape.weight_columns();
  std::vector<std::uint8_t> bytes = random_bytes(kShape.bank_weight_bytes());
  const std::vector<std::uint8_t> known = {125, 126, 124, 250, 0, 255};
  const std::vector<std::uint32_t> values = {0, 1, field::KB31_MODULUS - 1, 125, field::KB31_MODULUS - 125, 130};
  std::copy(known.begin(), known.end(), bytes.begin() + static_cast<std::ptrdiff_t>(3 * rows));
  std::vector<Ext> unit(width, Ext::zero());
  unit[3] = Ext::one();
  const std::vector<Ext> random = random_exts(width);
  with_bytes(bytes, [&](const std::uint8_t* device, const TaskScope& scope) {
    const auto column = fixed_bank_rlc(device, unit, scope, kShape);
    ASSERT_TRUE(column.ok());
    EXPECT_EQ(column->sizes(), (Dimensions{1, rows}));
    const std::vector<Ext> got = column->to_host().data();
    for (std::size_t t = 0; t < known.size(); ++t)
      EXPECT_EQ(got[t], Ext::from_base(kb31_t::from_canonical(values[t]))) << int{known[t]};
    for (std::uint64_t t = 0; t < rows; ++t) EXPECT_EQ(got[t], Ext::from_base(weight(bytes[3 * rows + t]))) << t;

    const std::vector<Ext> combined = fixed_bank_rlc(device, random, scope, kShape).value().to_host().data();
    for (std::uint64_t t = 0; t < rows; ++t) {
      Ext sum = Ext::zero();
      for (std::uint64_t c = 0; c < width; ++c) sum += random[c] * weight(bytes[c * rows + t]);
      EXPECT_EQ(combined[t], sum) << t;
    }

    const auto refused = fixed_bank_rlc(device, std::span<const Ext>(random).first(width - 1), scope, kShape);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "wrong fixed RLC width");
  });
}

// Runs the column evaluation kernel, one block of `threads` threads per column.
std::vector<Ext> evaluate_columns(const std::uint8_t* device, const std::vector<Ext>& table, unsigned threads,
                                  const TaskScope& scope) {
  const auto t = DeviceBuffer<Ext>::from_host(table, scope).value();
  auto out = DeviceBuffer<Ext>::from_host(std::vector<Ext>(kShape.weight_columns(), random_ext()), scope).value();
  auto launched = gpu::prove::launch_kernel(
      fixed_bank_evaluate_columns_kernel(), dim3(static_cast<unsigned>(kShape.weight_columns()), 1, 1),
      dim3(threads, 1, 1), 0, scope, device, t.data(), out.data(), std::uint64_t{table.size()});
  EXPECT_TRUE(launched.ok());
  return out.to_host().value();
}

// The table of a Boolean point gives each column's converted byte at that row; a random point
// gives each column's multilinear value there. The opening's block of 256 threads is wider than
// a tiny column; blocks of 8 threads make every thread walk several rows and every halving step
// of the shared reduction count.
TEST(FixedBankEvaluateColumns, BooleanAndRandomPoints) {
  const std::uint64_t rows = kShape.trace_column_height(), width = kShape.weight_columns();
  const std::vector<std::uint8_t> bytes = random_bytes(kShape.bank_weight_bytes());
  const std::vector<kb31_t> fixed = weights_of(bytes);
  const std::vector<Ext> point = random_exts(kShape.column_log_height);
  with_bytes(bytes, [&](const std::uint8_t* device, const TaskScope& scope) {
    for (unsigned threads : {kFixedColumnThreads, 8u}) {
      SCOPED_TRACE(threads);
      for (std::uint64_t row : {std::uint64_t{0}, std::uint64_t{13}, rows - 1}) {
        std::vector<Ext> table(rows, Ext::zero());
        table[row] = Ext::one();
        const std::vector<Ext> got = evaluate_columns(device, table, threads, scope);
        for (std::uint64_t c = 0; c < width; ++c) EXPECT_EQ(got[c], Ext::from_base(fixed[c * rows + row])) << c;
      }
      const std::vector<Ext> got = evaluate_columns(device, field::eq_table(point), threads, scope);
      for (std::uint64_t c = 0; c < width; ++c)
        EXPECT_EQ(got[c], *field::mle_eval(std::span<const kb31_t>(fixed).subspan(c * rows, rows), point)) << c;
    }
  });
}

// The addition covers every entry with fewer threads than entries (the grid strides), and
// nothing past n.
TEST(ExtAddInPlace, GridStridesOverEveryEntry) {
  const std::uint64_t n = 1000;
  const std::vector<Ext> a = random_exts(n + 1), b = random_exts(n + 1);
  auto ran = run_sync_in_place([&](TaskScope scope) {
    auto dst = DeviceBuffer<Ext>::from_host(a, scope).value();
    const auto src = DeviceBuffer<Ext>::from_host(b, scope).value();
    ASSERT_TRUE(gpu::prove::launch_kernel(ext_add_in_place_kernel(), dim3(2, 1, 1), dim3(kFixedRowThreads, 1, 1), 0,
                                          scope, dst.data(), src.data(), n)
                    .ok());
    const std::vector<Ext> got = dst.to_host().value();
    for (std::uint64_t i = 0; i < n; ++i) EXPECT_EQ(got[i], a[i] + b[i]) << i;
    EXPECT_EQ(got[n], a[n]);
  });
  EXPECT_TRUE(ran.ok());
}

// The batched polynomial is Σ_i E[i]·column_i over the fixed columns and then the dynamic ones
// (entries past them ignored); the dynamic columns' values at a point are their multilinear
// values, read from the first dynamic column on.
TEST(BankOpeningPieces, BatchingAndDynamicEvaluations) {
  const World& w = tiny_world();
  const std::uint64_t rows = kShape.trace_column_height(), fixed_columns = kShape.weight_columns(),
                      dynamic_columns = kShape.dynamic_columns();
  const std::vector<std::uint8_t>& bytes = w.world.model.bank_weights[1];
  const std::vector<kb31_t> fixed = weights_of(bytes), dynamic = w.trace(1);
  std::uint64_t table_size = 1;
  while (table_size < fixed_columns + dynamic_columns) table_size *= 2;
  const std::vector<Ext> table = random_exts(table_size);
  const std::vector<Ext> point = random_exts(kShape.column_log_height);
  auto ran = run_sync_in_place([&](TaskScope scope) {
    const auto device_bytes = DeviceBuffer<std::uint8_t>::from_host_slice(bytes, scope).value();
    const DeviceJaggedTraceMle trace = device_trace(dynamic, 1, scope);
    const DeviceTensorView<kb31_t> view{trace.dense_data.dense.data() + trace.dense_data.padded_preprocessed,
                                        Dimensions{dynamic_columns, rows}, &scope};
    const auto batching = batch_fixed_and_dynamic_rows(device_bytes.data(), view, kShape);
    const DeviceTensor<Ext> batched = batching(gpu::prove::Tensor<Ext>(table, Dimensions{table_size, 1}), scope);
    EXPECT_EQ(batched.sizes(), (Dimensions{1, rows}));
    const std::vector<Ext> got = batched.to_host().data();
    for (std::uint64_t t = 0; t < rows; ++t) {
      Ext sum = Ext::zero();
      for (std::uint64_t c = 0; c < fixed_columns; ++c) sum += table[c] * fixed[c * rows + t];
      for (std::uint64_t j = 0; j < dynamic_columns; ++j) sum += table[fixed_columns + j] * dynamic[j * rows + t];
      EXPECT_EQ(got[t], sum) << t;
    }

    const std::vector<Ext> values = evaluate_dynamic_columns(view, point, scope).value();
    ASSERT_EQ(values.size(), dynamic_columns);
    for (std::uint64_t j = 0; j < dynamic_columns; ++j)
      EXPECT_EQ(values[j], *field::mle_eval(std::span<const kb31_t>(dynamic).subspan(j * rows, rows), point)) << j;
  });
  EXPECT_TRUE(ran.ok());
}

}  // namespace
}  // namespace vask::prover
