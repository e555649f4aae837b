// The complete-proof self-check on proofs of the host reference prover, and the job's host-side
// pieces: bank 0's input activation, the prover challenger's final points and the GPU-memory
// sampler.
#include "prover/self_check.h"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <sstream>
#include <stdexcept>

#include "consensus/v4_digests.h"
#include "consensus/v4_proof_codec.h"
#include "prover/job.h"
#include "prover/memory_sampler.h"
#include "reference/v4_proof.h"
#include "verify/v4_proof_encoder.h"
#include "verify_fixtures.h"

namespace vask::prover {
namespace {

using consensus::kProductionV4Shape;
using verify::testing::kTinyShape;
using Clock = std::chrono::steady_clock;

// A reference proof at the tiny shape and its encoding, made once.
struct Proved {
  verify::reference::Model model = verify::reference::Model::random(kTinyShape, 5);
  verify::reference::ProvedInstance instance = verify::reference::prove_v4(kTinyShape, model, 5);
  Bytes encoded = verify::encode_brightweave_v4_transparent_proof(instance.proof, kTinyShape).value();
};
const Proved& proved() {
  static const Proved* p = new Proved();
  return *p;
}

struct Checked {
  ProverResult<double> result;
  std::string report;
};
Checked check(ByteSpan encoded, const verify::BrightweaveV4TranscriptStatement* statement = nullptr) {
  const Proved& p = proved();
  std::ostringstream report;
  auto result = self_check_complete_proof(statement ? *statement : p.instance.statement,
                                          p.instance.fixed_commitments, p.model.base_input, encoded, Clock::now(),
                                          report, kTinyShape);
  return {std::move(result), report.str()};
}

// A sound proof passes; the verification line comes before the mutations line, nothing else is
// written, and the online time is measured from the given start.
TEST(SelfCheck, SoundProofPassesWithItsTwoLines) {
  const Checked c = check(proved().encoded);
  ASSERT_TRUE(c.result) << c.result.error().message();
  EXPECT_GE(*c.result, 0.0);
  std::istringstream lines(c.report);
  std::string first, second, rest;
  ASSERT_TRUE(std::getline(lines, first));
  ASSERT_TRUE(std::getline(lines, second));
  EXPECT_FALSE(std::getline(lines, rest)) << rest;
  EXPECT_TRUE(first.starts_with("complete_cpu_verify_seconds=")) << first;
  EXPECT_EQ(first.size() - first.find('.') - 1, 6u) << first;
  EXPECT_EQ(second, "complete_mutations=REJECTED final,matrix,opening,truncation,byte");
}

// A proof that does not verify never reaches the mutations: the verifier's error, no line.
TEST(SelfCheck, ProofThatDoesNotVerifyStopsBeforeTheMutations) {
  const Proved& p = proved();
  auto damaged = verify::deep_copy(p.instance.proof);
  damaged.banks[2].repetitions[1].cubic.output_evaluation += field::kb31_extension_t::one();
  const Bytes encoded = verify::encode_brightweave_v4_transparent_proof(damaged, kTinyShape).value();
  const Checked c = check(encoded);
  ASSERT_FALSE(c.result);
  EXPECT_EQ(c.result.error().kind(), ProverErrorKind::Proof) << c.result.error().message();
  EXPECT_EQ(c.report, "");

  // The same against a statement of another work digest.
  auto statement = p.instance.statement;
  statement.final_activation_digest[0] ^= 1;
  const Checked other = check(p.encoded, &statement);
  ASSERT_FALSE(other.result);
  EXPECT_EQ(other.result.error().kind(), ProverErrorKind::Proof);
}

// Bytes that are not a proof of the shape are the codec's error.
TEST(SelfCheck, BytesThatDoNotDecodeAreTheCodecsError) {
  const Bytes& good = proved().encoded;
  const Bytes shorter(good.begin(), good.end() - 4);
  Bytes longer = good;
  longer.push_back(0);
  Bytes bad_magic = good;
  bad_magic[0] ^= 0xff;
  for (const Bytes* bytes : std::initializer_list<const Bytes*>{&shorter, &longer, &bad_magic}) {
    const Checked c = check(*bytes);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().kind(), ProverErrorKind::Codec) << c.result.error().message();
    EXPECT_EQ(c.report, "");
  }
}

// ---------------------------------------------------------------------------------------------
// Bank 0's input activation

// Equal to the reference's initial activation at both shapes, for several challenge digests; at
// the first position only c0 is added, at the last every coefficient.
TEST(InitialActivation, EqualsTheReferenceAtBothShapes) {
  std::mt19937_64 rng(104);
  for (const V4Shape* shape : {&kTinyShape, &kProductionV4Shape}) {
    Bytes base(shape->base_input_bytes());
    for (auto& b : base) b = static_cast<std::uint8_t>(rng() % 251);
    base.front() = 0;
    base.back() = 250;
    Hash32 digest;
    for (auto& b : digest) b = static_cast<std::uint8_t>(rng());
    const std::vector<field::kb31_t> got = build_initial_activation(digest, base, *shape);
    EXPECT_EQ(got, verify::reference::initial_activation(*shape, base, digest));

    const std::vector<std::uint8_t> c = consensus::mask_coefficients(digest, 0xFFFFFFFFu, shape->rows, shape->dimension);
    auto cube = [](std::int64_t x) {
      const std::int64_t p = field::KB31_MODULUS;
      const auto v = field::kb31_t::from_canonical(static_cast<std::uint32_t>(((x % p) + p) % p));
      return v * v * v;
    };
    std::int64_t all = 0;
    for (std::uint8_t x : c) all += x;
    EXPECT_EQ(got.front(), cube(c[0] + 0 - 125));
    EXPECT_EQ(got.back(), cube(all + 250 - 125));
  }
}

// ---------------------------------------------------------------------------------------------
// Final points

// From the same state the prover's final point equals the verifier's, with the shape's row and
// column counts (7 and 12 in production); one observation fewer on the prover's side diverges.
TEST(FinalPoint, ProverChallengerSamplesTheVerifiersPoint) {
  for (const V4Shape* shape : {&kTinyShape, &kProductionV4Shape}) {
    field::Challenger verifier = field::Challenger::fresh();
    for (std::uint32_t i = 0; i < 3; ++i) verifier.observe(field::kb31_t::from_canonical(900 + i));
    field::Challenger prover = verifier;
    for (std::uint32_t index = 0; index < 2; ++index) {
      const auto expected = verify::sample_brightweave_v4_final_point(verifier, index, *shape).value();
      const auto got = sample_final_point(prover, index, *shape);
      EXPECT_EQ(got.row.size(), shape->row_bits());
      EXPECT_EQ(got.column.size(), shape->column_bits());
      EXPECT_EQ(got.row, expected.row);
      EXPECT_EQ(got.column, expected.column);
    }
    field::Challenger behind = field::Challenger::fresh();
    for (std::uint32_t i = 0; i < 2; ++i) behind.observe(field::kb31_t::from_canonical(900 + i));
    field::Challenger ahead = behind;
    ahead.observe(field::kb31_t::from_canonical(902));
    EXPECT_NE(sample_final_point(behind, 0, *shape).row,
              verify::sample_brightweave_v4_final_point(ahead, 0, *shape).value().row);
  }
  EXPECT_EQ(kProductionV4Shape.row_bits(), 7u);
  EXPECT_EQ(kProductionV4Shape.column_bits(), 12u);
}

// ---------------------------------------------------------------------------------------------
// The GPU-memory sampler

// A query that has run at least once: the test waits for its first call before stopping the
// sampler, so no outcome depends on timing.
struct FirstCall {
  std::promise<void> called;
  std::future<void> seen = called.get_future();
  std::once_flag once;
  void mark() {
    std::call_once(once, [this] { called.set_value(); });
  }
};

TEST(MemorySampler, PeakIsTheDropBelowTheBaseline) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::uint64_t>> answers;  // the last one repeats
    std::uint64_t peak;
  };
  const std::vector<Case> cases = {
      {"every query fails", {std::nullopt}, 0},
      {"free memory above the baseline", {1500}, 0},
      {"lowest value kept", {900, 400, std::nullopt, 700}, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirstCall first;
    std::atomic<std::size_t> calls{0};
    auto query = [&]() -> std::optional<std::uint64_t> {
      const std::size_t i = calls.fetch_add(1);
      if (i + 1 >= c.answers.size()) first.mark();
      return c.answers[std::min(i, c.answers.size() - 1)];
    };
    GpuMemorySampler sampler(1000, query, std::chrono::milliseconds(1));
    first.seen.wait();
    auto peak = sampler.stop();
    ASSERT_TRUE(peak) << peak.error().message();
    EXPECT_EQ(*peak, c.peak);
  }
}

TEST(MemorySampler, ExceptionInsideTheSamplerIsReportedAsPanicked) {
  FirstCall first;
  GpuMemorySampler sampler(1000, [&]() -> std::optional<std::uint64_t> {
    first.mark();
    throw std::runtime_error("query broke");
  });
  first.seen.wait();
  auto peak = sampler.stop();
  ASSERT_FALSE(peak);
  EXPECT_EQ(peak.error().kind(), ProverErrorKind::MemorySamplerPanicked);
  EXPECT_EQ(peak.error().message(), "GPU memory sampler panicked");
}

// Stopping wakes the sampler from its sleep: with a period of an hour the stop still returns, with
// the one sample taken.
TEST(MemorySampler, StopWakesTheSleepingSampler) {
  FirstCall first;
  GpuMemorySampler sampler(
      1000,
      [&]() -> std::optional<std::uint64_t> {
        first.mark();
        return 10;
      },
      std::chrono::hours(1));
  first.seen.wait();
  auto peak = sampler.stop();
  ASSERT_TRUE(peak);
  EXPECT_EQ(*peak, 990u);
}

}  // namespace
}  // namespace vask::prover
