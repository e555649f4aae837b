// The BaseFold prover against the host reference prover and the verifier: a fixed component
// opened by a builder from the reference tree and a dynamic component committed on the device,
// at the verifier's tiny configuration and at log height 10; the refusals.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/io_error.h"
#include "field/challenger.h"
#include "field/extension.h"
#include "field/koala_bear.h"
#include "gpu/prove/basefold/fri.h"
#include "gpu/prove/commit/commit.h"
#include "gpu/prove/utils/traces.h"
#include "reference/basefold.h"
#include "support.h"
#include "test_util.h"
#include "verify/basefold_verifier.h"

namespace vask::gpu::prove::test {
namespace {

using field::testing::FieldRng;
using verify::BasefoldVerifierConfig;
using verify::reference::Component;
using Columns = std::vector<std::vector<kb31_t>>;
using Ext = kb31_extension_t;

constexpr BasefoldVerifierConfig kTiny{
    .log_height = 5, .log_blowup = 1, .queries = 6, .pow_bits = 4, .batching_grind_bits = 2};
constexpr BasefoldVerifierConfig kTen{
    .log_height = 10, .log_blowup = 1, .queries = 32, .pow_bits = 4, .batching_grind_bits = 2};

// Returns m columns of n values each, so out[i] is one whole column; column 0 is drawn first, so a
// seed fixes every value only while the calls keep their order.
Columns random_columns(std::uint64_t m, std::uint64_t n, FieldRng& rng) {
  Columns out(m, std::vector<kb31_t>(n));
  for (auto& column : out)
    for (kb31_t& x : column) x = rng.base();
  return out;
}

// Columns of both components, the point, the claims and the transcript up to the proof (which
// has observed the claims, as the prover's caller does).
struct World {
  // The same configuration drives the device prover, the host reference prover and the verifier.
  BasefoldVerifierConfig config;
  Component fixed;
  Component dynamic;
  std::vector<Ext> point;
  std::vector<Ext> fixed_claims, dynamic_claims;
  // Each run copies this state, so the device prover, the reference prover and the verifier all
  // start from one transcript.
  field::Challenger start;

  // Fixed claims first, then dynamic ones: 32 + 16 = 48 claims, in the same order as the
  // components given to the provers and the verifier.
  std::vector<Ext> claims() const {
    std::vector<Ext> all = fixed_claims;
    all.insert(all.end(), dynamic_claims.begin(), dynamic_claims.end());
    return all;
  }
};

// Values are drawn in a fixed order (32 fixed columns, 16 dynamic columns, the point, three
// transcript values), so a seed gives the same world each time.
World make_world(const BasefoldVerifierConfig& config, std::uint64_t seed) {
  FieldRng rng(seed);
  const std::uint64_t n = std::uint64_t{1} << config.log_height;
  // The three empty members are the point and the two claim lists, filled in below.
  World w{config,
          Component::commit(random_columns(32, n, rng), config.log_blowup),
          Component::commit(random_columns(16, n, rng), config.log_blowup),
          {},
          {},
          {},
          field::Challenger::fresh()};
  // One coordinate per variable, so the point has log_height coordinates for columns of
  // 2^log_height values.
  for (std::uint32_t i = 0; i < config.log_height; ++i) w.point.push_back(rng.ext());
  // The claims are true evaluations from the host reference, so a sound proof of them must verify.
  w.fixed_claims = verify::reference::evaluate_columns_at(w.fixed.columns, w.point);
  w.dynamic_claims = verify::reference::evaluate_columns_at(w.dynamic.columns, w.point);
  // Three observations first, so the proof starts in the middle of a transcript rather than from a
  // fresh challenger.
  for (int i = 0; i < 3; ++i) w.start.observe(rng.base());
  for (const Ext& claim : w.claims()) w.start.observe(claim);
  return w;
}

// The batched polynomial on the host, uploaded: the callback a caller might give.
BatchingCallback host_batching(const World& w, int* calls) {
  // w is captured by reference, so the world must outlive every call; prove_on_device calls it
  // inside its own scope.
  return [&w, calls](const Tensor<Ext>& coefficients, const TaskScope& scope) {
    ++*calls;
    const std::uint64_t n = std::uint64_t{1} << w.config.log_height;
    std::vector<Ext> poly(n, Ext::zero());
    std::vector<const std::vector<kb31_t>*> columns;
    for (const auto& c : w.fixed.columns) columns.push_back(&c);
    for (const auto& c : w.dynamic.columns) columns.push_back(&c);
    // The coefficients arrive as a [64, 1] column: the 48 columns are rounded up to the next power
    // of two.
    EXPECT_EQ(coefficients.sizes(), (Dimensions{64, 1})) << "48 columns batch as 64";
    // poly[x] = Σ coefficient_i · column_i[x] over the 48 real columns only (fixed at 0..31,
    // dynamic at 32..47); coefficients 48 to 63 are never read.
    for (std::size_t i = 0; i < columns.size(); ++i)
      for (std::uint64_t x = 0; x < n; ++x) poly[x] += coefficients.data()[i] * (*columns[i])[x];
    // The result is a [1, n] table, the shape the prover's shape checks accept.
    return DeviceTensor<Ext>::from_host(Tensor<Ext>(poly, Dimensions{1, n}), scope).value();
  };
}

// A component known only by its width, opened by a builder.
std::shared_ptr<const CudaStackedPcsProverData> builder_only(std::uint64_t width, std::uint64_t log_height,
                                                             const TaskScope& scope) {
  // The Merkle tree has an empty buffer and no codeword; only the log height and the width are
  // filled, so any opening of this component must come from a builder.
  return std::make_shared<const CudaStackedPcsProverData>(CudaStackedPcsProverData{
      MerkleProverData{
          MerkleTree{DeviceBuffer<field::Poseidon2Digest>::with_capacity(0, scope), 0, 0}, {}, log_height, width},
      nullptr});
}

// The dynamic component committed on the device (a zero preprocessed column, then its columns).
std::shared_ptr<const CudaStackedPcsProverData> commit_dynamic(const World& w, const FriCudaProver& prover,
                                                               const TaskScope& scope) {
  // The buffer is one zero preprocessed column of n values, then the 16 dynamic columns one after
  // another.
  const std::uint64_t n = std::uint64_t{1} << w.config.log_height;
  std::vector<kb31_t> dense(n, kb31_t::zero());
  for (const auto& column : w.dynamic.columns) dense.insert(dense.end(), column.begin(), column.end());
  // The layout names one table, "bank", with 1 preprocessed and 16 main columns of height n.
  const DeviceJaggedTraceMle trace =
      HostJaggedTraceMle::from_chip_layout(std::move(dense), {{"bank", 1, 16, n}}, w.config.log_height)
          .into_device(scope);
  // Commits the main part (the third argument is false) and keeps its codeword (the fourth is
  // false), so the prover can open this component by itself.
  auto committed = commit_multilinears(trace, w.config.log_height, false, false, prover);
  if (!committed.ok()) ADD_FAILURE() << committed.error().debug();
  // The device commitment must equal the reference tree's, because the verifier checks the proof
  // against w.dynamic.tree.commitment().
  EXPECT_EQ(committed->merkle_commitment, w.dynamic.tree.commitment());
  return std::make_shared<const CudaStackedPcsProverData>(std::move(committed->pcs_data));
}

// The arguments go in this order: tree prover, log blowup, queries, proof-of-work bits, log
// height, batching grind bits.
FriCudaProver fri_prover(const BasefoldVerifierConfig& c, const TaskScope& scope) {
  return FriCudaProver{
      MerkleTreeSingleLayerProver(scope), c.log_blowup, c.queries, c.pow_bits, c.log_height, c.batching_grind_bits};
}

// What a failing component opening builder returns.
const IoError kBuilderError =
    IoError::fixed(IoErrorKind::InvalidData, "changed since it was checked", "/artifacts/BANK-0.tree");

struct DeviceRun {
  // The default is an error, so a run that never reaches the prover still reads as a failed proof.
  Result<consensus::BaseFoldEvaluationProof, BasefoldError> proof = Err{BasefoldError::incorrect_shape()};
  // Starts as w.start and is advanced in place by the prover. It is then compared with the
  // reference's and the verifier's final states.
  field::Challenger end;
  int batching_calls = 0;
  int builder_calls = 0;
  // Overwritten on each builder call, so it holds the positions of the last call.
  std::vector<std::uint64_t> positions;  // what the builder was given
};

// Knobs of a refusal test; the default is a sound call.
struct Call {
  // The list is resized to this length: a third entry is null, and a length of 1 drops the dynamic
  // slot.
  std::optional<std::size_t> builder_count = std::nullopt;  // the builder list's length (2 by default)
  bool builder_fails = false;
  bool fixed_without_builder = false;  // the fixed component then has neither builder nor codeword
  bool dynamic_by_builder = false;     // then no component has a codeword
  // When set, the batching callback is replaced by one that returns a [1, poly_len] table of
  // zeros.
  std::optional<std::uint64_t> poly_len = std::nullopt;
  // When set, the claims are cut to this count or padded with ones.
  std::optional<std::size_t> claim_count = std::nullopt;
};

DeviceRun prove_on_device(const World& w, const Call& call = {}) {
  DeviceRun run;
  run.end = w.start;
  in_scope([&](const TaskScope& scope) {
    const FriCudaProver prover = fri_prover(w.config, scope);
    // Components are in order fixed, then dynamic. The fixed one is always builder-only (width
    // 32); the dynamic one is committed on the device unless dynamic_by_builder is set.
    const std::vector<std::shared_ptr<const CudaStackedPcsProverData>> components = {
        builder_only(32, w.config.codeword_log_height(), scope),
        call.dynamic_by_builder ? builder_only(16, w.config.codeword_log_height(), scope)
                                : commit_dynamic(w, prover, scope)};
    // Records the positions it is asked for and opens the host reference tree of the fixed
    // component there.
    ComponentOpeningBuilder fixed_builder = [&](std::span<const std::uint64_t> positions) {
      ++run.builder_calls;
      run.positions.assign(positions.begin(), positions.end());
      if (call.builder_fails) return Result<consensus::MerkleOpening, ErrorPtr>(Err{share_error(kBuilderError)});
      return Result<consensus::MerkleOpening, ErrorPtr>(w.fixed.tree.open(positions));
    };
    // Builder i goes with component i. When dynamic_by_builder is set, the dynamic slot gets the
    // fixed component's builder; that is used only in the refusal cases.
    std::vector<ComponentOpeningBuilder> builders = {call.fixed_without_builder ? nullptr : fixed_builder,
                                                     call.dynamic_by_builder ? fixed_builder : nullptr};
    builders.resize(call.builder_count.value_or(2), nullptr);
    BatchingCallback batching = host_batching(w, &run.batching_calls);
    if (call.poly_len)
      batching = [&, len = *call.poly_len](const Tensor<Ext>&, const TaskScope& s) {
        ++run.batching_calls;
        return DeviceTensor<Ext>::zeros(Dimensions{1, len}, s);
      };
    std::vector<Ext> claims = w.claims();
    // Shorter counts drop trailing claims; longer ones append Ext::one().
    claims.resize(call.claim_count.value_or(claims.size()), Ext::one());
    run.proof = prover.prove_trusted_evaluations_basefold_with_component_openings(
        w.point, claims, std::move(batching), components, std::move(builders), run.end);
  });
  return run;
}

// The reference prover is given the device proof's batching and query witnesses, then replays the
// same transcript from w.start into end.
consensus::BaseFoldEvaluationProof reference_proof(const World& w, const consensus::BaseFoldEvaluationProof& device,
                                                   field::Challenger& end) {
  end = w.start;
  // Same order as the device components, fixed then dynamic.
  const Component* components[] = {&w.fixed, &w.dynamic};
  return verify::reference::prove_basefold(
      w.config, components, w.point, end,
      verify::reference::BasefoldWitnesses{device.grinding_witness, device.pow_witness});
}

// The verifier sees only the two commitments and the claims, never the columns.
Result<void, verify::BasefoldRejection> verify_proof(const World& w, const consensus::BaseFoldEvaluationProof& proof,
                                                     field::Challenger* end = nullptr) {
  field::Challenger t = w.start;
  const KbDigest commitments[] = {w.fixed.tree.commitment(), w.dynamic.tree.commitment()};
  const std::span<const Ext> evaluations[] = {w.fixed_claims, w.dynamic_claims};
  auto verdict = verify::verify_basefold_evaluations(w.config, commitments, w.point, evaluations, proof, t);
  if (end != nullptr) *end = t;
  return verdict;
}

// The host fold of the last rounds gives exactly the encoder's codeword of the folded polynomial,
// down to the final word of one coefficient.
TEST(FoldEvenOdd, GivesTheCodewordOfTheFoldedPolynomial) {
  FieldRng rng(60);
  for (std::uint32_t log_blowup : {1u, 2u})
    for (std::uint64_t n : {2u, 4u, 8u, 16u}) {
      std::vector<Ext> coeffs(n);
      for (Ext& c : coeffs) c = rng.ext();
      const Ext beta = rng.ext();
      std::vector<Ext> folded(n / 2);
      // folded[i] = c[2i] + β·c[2i+1]; for n = 16 this gives 8 coefficients, so the fold halves
      // the codeword from 16·2^b to 8·2^b entries.
      for (std::uint64_t i = 0; i < n / 2; ++i) folded[i] = coeffs[2 * i] + beta * coeffs[2 * i + 1];
      EXPECT_EQ(fold_even_odd(verify::reference::rs_encode(coeffs, log_blowup), beta),
                verify::reference::rs_encode(folded, log_blowup))
          << "n " << n << " blowup 2^" << log_blowup;
    }
}

// H = 5 re-encodes in round 1 and folds on the host in rounds 2 to 5; H = 10 re-encodes in rounds
// 1 to 6.
TEST(BasefoldProver, EqualsTheReferenceAndVerifies) {
  for (const BasefoldVerifierConfig& config : {kTiny, kTen}) {
    const std::uint32_t H = config.log_height;
    // Seed 45 for kTiny and 50 for kTen.
    const World w = make_world(config, 40 + H);
    const DeviceRun run = prove_on_device(w);
    ASSERT_TRUE(run.proof.ok()) << run.proof.error().debug();
    const consensus::BaseFoldEvaluationProof& proof = *run.proof;
    // One batching call and one builder call: only the fixed component needs a builder, while the
    // dynamic one is opened from its own codeword.
    EXPECT_EQ(run.batching_calls, 1);
    EXPECT_EQ(run.builder_calls, 1);

    field::Challenger reference_end;
    const consensus::BaseFoldEvaluationProof expected = reference_proof(w, proof, reference_end);
    EXPECT_EQ(proof.round_messages, expected.round_messages) << "H " << H;
    EXPECT_EQ(proof.fold_commitments, expected.fold_commitments) << "H " << H;
    EXPECT_EQ(proof.component_openings, expected.component_openings) << "H " << H;
    EXPECT_EQ(proof.query_openings, expected.query_openings) << "H " << H;
    EXPECT_EQ(proof.final_value, expected.final_value) << "H " << H;
    EXPECT_EQ(proof.pow_witness, expected.pow_witness);
    EXPECT_EQ(proof.grinding_witness, expected.grinding_witness);
    // Equal end states show both provers observed and sampled the same values in the same order.
    EXPECT_TRUE(run.end == reference_end) << "both transcripts end equal";

    // Counts and positions.
    ASSERT_EQ(run.positions.size(), config.queries);
    // Positions index the first codeword of 2^(H + log_blowup) entries; both configurations have
    // log_blowup 1, hence H + 1.
    for (std::uint64_t position : run.positions) EXPECT_LT(position, std::uint64_t{1} << (H + 1));
    // One round message and one fold commitment per variable of the point.
    ASSERT_EQ(proof.round_messages.size(), H);
    ASSERT_EQ(proof.fold_commitments.size(), H);
    ASSERT_EQ(proof.component_openings.size(), 2u);
    EXPECT_EQ(proof.component_openings[0].width, 32u);
    EXPECT_EQ(proof.component_openings[1].width, 16u);
    for (const auto& opening : proof.component_openings) EXPECT_EQ(opening.values.rows(), config.queries);
    ASSERT_EQ(proof.query_openings.size(), H);
    for (std::uint32_t r = 0; r < H; ++r) {
      EXPECT_EQ(proof.query_openings[r].width, 8u);
      // Round r + 1 opens a tree of log height H − r; for H = 5 this gives 5, 4, 3, 2, 1.
      EXPECT_EQ(proof.query_openings[r].log_height, H - r) << "round " << r + 1;
      EXPECT_EQ(proof.query_openings[r].values.rows(), config.queries);
    }

    field::Challenger verifier_end;
    auto verdict = verify_proof(w, proof, &verifier_end);
    ASSERT_TRUE(verdict.ok()) << "rejection " << static_cast<int>(verdict.error());
    // The verifier must finish in the prover's final transcript state, not just accept.
    EXPECT_TRUE(verifier_end == run.end);
  }
}

// One changed value anywhere is rejected: round message, commitment, opened value, path digest,
// final value, either witness.
TEST(BasefoldProver, ChangedValuesAreRejected) {
  const World w = make_world(kTiny, 45);
  const DeviceRun run = prove_on_device(w);
  ASSERT_TRUE(run.proof.ok()) << run.proof.error().debug();
  const kb31_t one = kb31_t::one();
  // The indices fit kTiny: 5 rounds (0..4), 6 query rows (0..5), query width 8 (columns 0..7),
  // fixed width 32 (column 31 is the last).
  const std::vector<std::pair<std::string, std::function<void(consensus::BaseFoldEvaluationProof&)>>> changes = {
      {"round message f0", [&](auto& p) { p.round_messages[2][0].c[1] += one; }},
      {"round message f1", [&](auto& p) { p.round_messages[4][1].c[0] += one; }},
      {"fold commitment", [&](auto& p) { p.fold_commitments[1][3] += one; }},
      {"fixed opened value", [&](auto& p) { p.component_openings[0].values.at(2, 31) += one; }},
      {"dynamic opened value", [&](auto& p) { p.component_openings[1].values.at(0, 0) += one; }},
      {"dynamic path digest", [&](auto& p) { p.component_openings[1].paths.at(1, 2)[5] += one; }},
      {"query opened value", [&](auto& p) { p.query_openings[3].values.at(5, 7) += one; }},
      {"query path digest", [&](auto& p) { p.query_openings[0].paths.at(4, 0)[0] += one; }},
      {"final value", [&](auto& p) { p.final_value.c[2] += one; }},
      {"query witness", [&](auto& p) { p.pow_witness += one; }},
      {"batching witness", [&](auto& p) { p.grinding_witness += one; }},
  };
  for (const auto& [what, change] : changes) {
    // Each change is made on a fresh copy, so each case alters exactly one value.
    consensus::BaseFoldEvaluationProof changed = *run.proof;
    change(changed);
    EXPECT_FALSE(verify_proof(w, changed).ok()) << what;
  }
}

// Each refusal gives "incorrect shape" and no proof; T = 48 columns batch as 64.
TEST(BasefoldProver, RefusesIncorrectShapes) {
  const World w = make_world(kTiny, 46);
  // half = 16, while the batched polynomial must have 2^5 = 32 values; 2·half − 1 = 31 is one
  // value short.
  const std::uint64_t half = std::uint64_t{1} << (kTiny.log_height - 1);
  // The claim cases are 47 and 49 against the 48 columns.
  const std::vector<std::pair<std::string, Call>> cases = {
      {"three builders", {.builder_count = 3}},
      {"one builder", {.builder_count = 1}},
      {"neither builder nor codeword", {.fixed_without_builder = true, .dynamic_by_builder = true}},
      {"no codeword at all", {.dynamic_by_builder = true}},
      {"a batched polynomial of half the height", {.poly_len = half}},
      {"a batched polynomial of one value too few", {.poly_len = 2 * half - 1}},
      {"a claim too few", {.claim_count = 47}},
      {"a claim too many", {.claim_count = 49}},
  };
  for (const auto& [what, call] : cases) {
    const DeviceRun run = prove_on_device(w, call);
    ASSERT_FALSE(run.proof.ok()) << what;
    EXPECT_EQ(run.proof.error().kind(), BasefoldErrorKind::IncorrectShape) << what;
    EXPECT_EQ(run.proof.error().message(), "incorrect shape") << what;
  }
}

// A builder's refusal ends the proof with the builder's own error, its message and causes
// unchanged, not a bare "incorrect shape".
TEST(BasefoldProver, BuilderErrorIsCarried) {
  const World w = make_world(kTiny, 46);
  const DeviceRun run = prove_on_device(w, {.builder_fails = true});
  ASSERT_FALSE(run.proof.ok());
  // Exactly one builder call: the prover stops at the first builder error.
  EXPECT_EQ(run.builder_calls, 1);
  EXPECT_EQ(run.proof.error().kind(), BasefoldErrorKind::ComponentOpening);
  EXPECT_EQ(run.proof.error().message(), kBuilderError.message());
  // The builder's error is kept as the held cause, not copied into a new message.
  ASSERT_NE(run.proof.error().held(), nullptr);
  EXPECT_EQ(run.proof.error().held()->debug(), kBuilderError.debug());
}

// The bank's 256 + 16 columns batch with 512 coefficients (b = 9). The callback's short result
// then ends the proof.
TEST(BasefoldProver, BatchesTheBankColumnsAs512) {
  const World w = make_world(kTiny, 48);
  Dimensions seen;
  in_scope([&](const TaskScope& scope) {
    const FriCudaProver prover = fri_prover(kTiny, scope);
    // A fixed component of 256 columns at codeword log height 6 beside the 16 committed dynamic
    // columns: 272 columns in all.
    const std::vector<std::shared_ptr<const CudaStackedPcsProverData>> components = {builder_only(256, 6, scope),
                                                                                     commit_dynamic(w, prover, scope)};
    // The failing builder is never reached: the short batched polynomial is refused first, as the
    // IncorrectShape kind shows.
    std::vector<ComponentOpeningBuilder> builders = {
        [](std::span<const std::uint64_t>) {
          return Result<consensus::MerkleOpening, ErrorPtr>(Err{share_error(kBuilderError)});
        },
        nullptr};
    field::Challenger challenger = w.start;
    auto proof = prover.prove_trusted_evaluations_basefold_with_component_openings(
        w.point, std::vector<Ext>(272, Ext::one()),
        [&](const Tensor<Ext>& coefficients, const TaskScope& s) {
          seen = coefficients.sizes();
          // 16 values where 2^5 = 32 are needed, which ends the proof after the coefficients have
          // been seen.
          return DeviceTensor<Ext>::zeros(Dimensions{1, 16}, s);
        },
        components, std::move(builders), challenger);
    ASSERT_FALSE(proof.ok());
    EXPECT_EQ(proof.error().kind(), BasefoldErrorKind::IncorrectShape);
  });
  // 272 columns round up to 512 = 2^9 coefficients.
  EXPECT_EQ(seen, (Dimensions{512, 1}));
}

// A one-dimensional result is fatal, not a refusal: the process ends with the given message
// instead of returning IncorrectShape.
TEST(BasefoldProverDeathTest, OneDimensionalBatchedPolynomialIsFatal) {
  const World w = make_world(kTiny, 47);
  EXPECT_DEATH(in_scope([&](const TaskScope& scope) {
                 const FriCudaProver prover = fri_prover(kTiny, scope);
                 const std::vector<std::shared_ptr<const CudaStackedPcsProverData>> components = {
                     builder_only(32, 6, scope), commit_dynamic(w, prover, scope)};
                 std::vector<ComponentOpeningBuilder> builders = {
                     [](std::span<const std::uint64_t>) {
                       return Result<consensus::MerkleOpening, ErrorPtr>(Err{share_error(kBuilderError)});
                     },
                     nullptr};
                 field::Challenger challenger = w.start;
                 auto proof = prover.prove_trusted_evaluations_basefold_with_component_openings(
                     w.point, w.claims(),
                     [](const Tensor<Ext>&, const TaskScope& s) { return DeviceTensor<Ext>::zeros(Dimensions{32}, s); },
                     components, std::move(builders), challenger);
               }),
               "the batched polynomial has 1 dimensions, not two");
}

}  // namespace
}  // namespace vask::gpu::prove::test
