/*
 * Runs the GPU side of a BaseFold evaluation proof over KoalaBear. encode_and_commit encodes one
 * part of a trace's dense values as a Reed-Solomon codeword and commits it. The proof batches all
 * committed columns into one polynomial, using eq-table coefficients drawn from the challenger,
 * and encodes it. For each point coordinate it sends a round message, commits the codeword's
 * even/odd pairs, samples beta, and folds both the polynomial and the codeword. Afterwards it
 * sends the final value, grinds, samples query positions and opens every component and every
 * round's pairs there. All steps share one challenger, so the order of observe and sample calls
 * fixes the transcript.
 */
#include "gpu/prove/basefold/fri.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "common/error.h"
#include "field/poly.h"
#include "gpu/prove/basefold/encoder.h"
#include "gpu/prove/basefold/fri_kernels.h"
#include "gpu/prove/basefold/ntt.h"
#include "gpu/prove/challenger/challenger.h"
#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/cuda/mle.h"
#include "gpu/prove/cuda/mle_kernels.h"

namespace vask::gpu::prove {
namespace {

// Indexed by static_cast<int>(kind), so the rows must stay in BasefoldErrorKind's order; {0} is
// filled from the field named "0".
constexpr VariantRow kBasefoldRows[] = {
    {"MerkleCommitment", "Commit error: {0}"},
    {"CommitPhase", "Commit phase error: {0}"},
    {"IncorrectShape", "incorrect shape"},
    {"ComponentOpening", ""},
};

// Codewords of at most this many values (the words of the last rounds) are folded on the host
// instead of being encoded again.
constexpr std::uint64_t kHostFoldMaxLen = 8;

// Checked before sizes are formed from the two (the encoder would refuse them too).
void check_codeword_size(std::uint64_t log_height, std::uint64_t log_blowup) {
  // log_blowup is tested first so that KB31_TWO_ADICITY − log_blowup cannot wrap below zero; the
  // pair then passes only when log_height + log_blowup is at most the two-adicity.
  if (log_blowup > KB31_TWO_ADICITY || log_height > KB31_TWO_ADICITY - log_blowup)
    fatal(fmt::format("an NTT of size 2^{} is beyond KoalaBear's largest two-adic subgroup, of order 2^{}",
                      log_height + log_blowup, KB31_TWO_ADICITY));
}

// Rounds n/256 up, with a floor of one block: n = 0 gives 1 and n = 257 gives 2.
unsigned blocks_of_256(std::uint64_t n) { return launch_dim(std::max<std::uint64_t>(1, (n + 255) / 256)); }

// The rows of `tensor` at the positions with their proof, in the proof record's form.
Result<consensus::MerkleOpening, SingleLayerMerkleTreeProverError> open_rows(const MerkleTreeSingleLayerProver& merkle,
                                                                             const MerkleProverData& data,
                                                                             const DeviceTensor<kb31_t>& tensor,
                                                                             std::span<const std::uint64_t> positions) {
  // The rows are read before the proof is built; if proving fails they are dropped and the Merkle
  // error is returned.
  const Tensor<kb31_t> rows = merkle.compute_openings_at_indices(tensor, positions);
  auto proof = merkle.prove_openings_at_indices(data, tensor, positions);
  if (!proof.ok()) return Err{std::move(proof).error()};
  return merkle_opening(rows, std::move(proof).value());
}

}  // namespace

BasefoldError::BasefoldError(BasefoldErrorKind kind, std::vector<Field> fields, SourceRule rule, ErrorPtr held)
    : FieldError(kBasefoldRows[static_cast<int>(kind)], std::move(fields), rule, std::move(held)), kind_(kind) {}

BasefoldError BasefoldError::merkle_commitment(const SingleLayerMerkleTreeProverError& error) {
  return {BasefoldErrorKind::MerkleCommitment, {error_field("0", error)}, SourceRule::Held, share_error(error)};
}
BasefoldError BasefoldError::commit_phase(const SingleLayerMerkleTreeProverError& error) {
  return {BasefoldErrorKind::CommitPhase, {error_field("0", error)}, SourceRule::Held, share_error(error)};
}
BasefoldError BasefoldError::incorrect_shape() {
  return {BasefoldErrorKind::IncorrectShape, {}, SourceRule::None, nullptr};
}
BasefoldError BasefoldError::component_opening(ErrorPtr error) {
  // The null check must precede error_field, which dereferences the error.
  if (!error) fatal("BasefoldError: a component opening error needs the builder's error");
  Field field = error_field("0", *error);
  return {BasefoldErrorKind::ComponentOpening, {std::move(field)}, SourceRule::HeldSource, std::move(error)};
}

std::vector<kb31_extension_t> fold_even_odd(std::span<const kb31_extension_t> codeword, const kb31_extension_t& beta) {
  const std::uint64_t n = codeword.size();
  if (n < 2 || !std::has_single_bit(n))
    fatal(fmt::format("an even/odd fold takes a codeword of a power of two (at least 2) values, not {}", n));
  // log_n is exact because n was checked to be a power of two: n = 8 gives 3.
  const unsigned log_n = static_cast<unsigned>(std::bit_width(n) - 1);
  // Entries 2t and 2t + 1 hold P(y) and P(−y) for y = w^r(2t): P_even(y^2) = (P(y) + P(−y))/2 and
  // P_odd(y^2) = (P(y) − P(−y))/(2y); entry t of the folded word sits at y^2 = w'^r'(t).
  const kb31_t w = two_adic_root_of_unity(log_n);
  const kb31_t half = kb31_t::from_canonical(2).inverse();
  std::vector<kb31_extension_t> out(n / 2);
  for (std::uint64_t t = 0; t < n / 2; ++t) {
    // Reversing 2t in log_n bits keeps the exponent below n/2, and 2t + 1 reverses to that
    // exponent plus n/2, where w^(n/2) = −1. For example, with n = 4 and t = 1, 2 reverses to 1,
    // so y = w, and entry 3 sits at w^3 = −w.
    const kb31_t y = w.pow(field::reverse_bits(2 * t, log_n));
    const kb31_extension_t& a = codeword[2 * t];
    const kb31_extension_t& b = codeword[2 * t + 1];
    // Entry t becomes P_even(y²) + beta·P_odd(y²).
    out[t] = (a + b) * half + beta * ((a - b) * (half * y.inverse()));
  }
  return out;
}

DeviceTensor<kb31_t> FriCudaProver::encode_batched_mle(const DeviceTensor<kb31_extension_t>& poly) const {
  const std::uint64_t n = poly.total_len();
  if (n == 0 || !std::has_single_bit(n))
    fatal(fmt::format("a batched polynomial has a power of two of values, not {}", n));
  const TaskScope& scope = poly.scope();
  // An extension value has four base coordinates, so the n values are flattened into four base
  // columns of n, and each column is encoded to n·2^log_blowup. Coordinate j of entry i then sits
  // at j·N + i, the layout that final_poly and the host fold read.
  DeviceTensor<kb31_t> base = DeviceTensor<kb31_t>::with_sizes(Dimensions{4, n}, scope);
  DeviceTensor<kb31_t> codeword = DeviceTensor<kb31_t>::with_sizes(Dimensions{4, n << log_blowup}, scope);
  launch_kernel_or_die(MleFlattenKernel<kb31_t, kb31_extension_t>::flatten_to_base_kernel(), dim3(blocks_of_256(n)),
                       dim3(256), 0, scope, poly.data(), base.data(), n);
  encode_batch(static_cast<std::uint32_t>(log_blowup), base.view(), codeword);
  return codeword;
}

kb31_extension_t FriCudaProver::final_poly(const DeviceTensor<kb31_t>& codeword) {
  const Tensor<kb31_t> host = codeword.to_host();
  // The last codeword is read at entry 0: coordinate j of that entry is the first value of base
  // column j.
  const std::uint64_t n = host.data().size() / 4;
  if (n == 0) fatal("the final codeword holds fewer than four base values");
  kb31_extension_t value;
  for (std::uint64_t j = 0; j < 4; ++j) value.c[j] = host.data()[j * n];
  return value;
}

Result<CommitPhaseRound, SingleLayerMerkleTreeProverError> FriCudaProver::commit_phase_round(
    DeviceTensor<kb31_extension_t> poly, DeviceTensor<kb31_t> codeword, field::Challenger& challenger) const {
  const TaskScope& scope = codeword.scope();
  const std::uint64_t big_n = codeword.total_len() / 4;
  const std::uint64_t half_n = big_n / 2;
  // pairs has 8 rows of half_n, room for two extension entries per leaf, so one leaf covers both
  // values that a fold combines; this is why query positions shift right by one per round.
  DeviceTensor<kb31_t> pairs = DeviceTensor<kb31_t>::with_sizes(Dimensions{8, half_n}, scope);
  launch_kernel_or_die(RsCodeWordTransposeKernel<kb31_t, kb31_extension_t>::transpose_even_odd_kernel(),
                       dim3(blocks_of_256(half_n)), dim3(256), 0, scope, codeword.data(), pairs.data(), half_n);
  // The tree is kept for the query phase; the root must be observed before beta is sampled.
  auto committed = merkle.commit_tensors(pairs);
  if (!committed.ok()) return Err{std::move(committed).error()};
  // The round's commitment is its raw root: the verifier knows the shape of every round.
  MerkleProverData tree = std::move(committed).value().second;
  const KbDigest root = tree.root;
  challenger.observe(std::span<const kb31_t>(root));
  const kb31_extension_t beta = challenger.sample_extension();

  const std::uint64_t half = poly.total_len() / 2;
  DeviceTensor<kb31_extension_t> folded = DeviceTensor<kb31_extension_t>::with_sizes(Dimensions{1, half}, scope);
  // Launches one block per 4096 folded values (at least one), with 256 threads each; folded holds
  // half the polynomial's length.
  launch_kernel_or_die(FoldKernel<kb31_extension_t, kb31_extension_t>::fold_kernel(),
                       dim3(launch_dim(std::max<std::uint64_t>(1, (half + 4095) / 4096)), 1), dim3(256), 0, scope,
                       poly.data(), folded.data(), beta, half, std::uint64_t{1});

  DeviceTensor<kb31_t> next = [&] {
    // Above kHostFoldMaxLen folded values, the next codeword is encoded from folded on the device.
    // Otherwise the current codeword is downloaded, regrouped from four base columns into
    // extension entries, folded by fold_even_odd with the same beta, and uploaded in the same [4,
    // half_n] layout. For example, a 16-value polynomial gives half = 8 and takes the host path.
    if (half > kHostFoldMaxLen) return encode_batched_mle(folded);
    const Tensor<kb31_t> host = codeword.to_host();
    std::vector<kb31_extension_t> word(big_n);
    for (std::uint64_t i = 0; i < big_n; ++i)
      for (std::uint64_t j = 0; j < 4; ++j) word[i].c[j] = host.data()[j * big_n + i];
    const std::vector<kb31_extension_t> folded_word = fold_even_odd(word, beta);
    std::vector<kb31_t> flat(4 * half_n);
    for (std::uint64_t i = 0; i < half_n; ++i)
      for (std::uint64_t j = 0; j < 4; ++j) flat[j * half_n + i] = folded_word[i].c[j];
    auto uploaded = DeviceTensor<kb31_t>::from_host(Tensor<kb31_t>(std::move(flat), Dimensions{4, half_n}), scope);
    if (!uploaded) fatal("uploading a folded codeword failed: " + uploaded.error().debug());
    return std::move(uploaded).value();
  }();
  // pairs is returned so that its rows can be opened at the query positions later.
  return CommitPhaseRound{beta, std::move(folded), std::move(next), root, std::move(tree), std::move(pairs)};
}

Result<consensus::BaseFoldEvaluationProof, BasefoldError>
FriCudaProver::prove_trusted_evaluations_basefold_with_component_openings(
    std::vector<kb31_extension_t> point, std::vector<kb31_extension_t> claims, BatchingCallback batching,
    std::span<const std::shared_ptr<const CudaStackedPcsProverData>> components,
    std::optional<std::vector<ComponentOpeningBuilder>> builders, field::Challenger& challenger) const {
  check_codeword_size(log_height, log_blowup);
  // Without builders, every component gets an empty builder and must carry its own codeword.
  if (!builders) builders.emplace(components.size());
  if (builders->size() != components.size()) return Err{BasefoldError::incorrect_shape()};
  std::vector<std::shared_ptr<const DeviceTensor<kb31_t>>> codewords(components.size());
  const TaskScope* scope = nullptr;
  std::uint64_t total_columns = 0;
  // Every component counts toward the column total, but only those without a builder need a
  // codeword; the first such codeword's scope serves all later device work. A codeword dropped by
  // encode_and_commit yields incorrect_shape here.
  for (std::size_t i = 0; i < components.size(); ++i) {
    total_columns += components[i]->merkle.width;
    if ((*builders)[i]) continue;
    if (!components[i]->codeword) return Err{BasefoldError::incorrect_shape()};
    codewords[i] = components[i]->codeword;
    if (scope == nullptr) scope = &codewords[i]->scope();
  }
  if (scope == nullptr) return Err{BasefoldError::incorrect_shape()};
  // One claim per column: with fewer or more, the batched claim would not belong to the batched
  // polynomial and the proof would only fail at verification.
  if (claims.size() != total_columns) return Err{BasefoldError::incorrect_shape()};
  // Rounds the column count up to a power of two: 5 columns give batch_size 8 and batch_bits 3,
  // and 0 columns give 1 and 0 bits.
  const std::uint64_t batch_size = std::bit_ceil(std::max<std::uint64_t>(total_columns, 1));
  const unsigned batch_bits = static_cast<unsigned>(std::bit_width(batch_size) - 1);

  consensus::BaseFoldEvaluationProof proof;
  // Grinding happens before the batching point is drawn, so the witness is fixed before the
  // coefficients are known.
  proof.grinding_witness = DeviceGrindingChallenger<field::Challenger>::grind_device(
      challenger, static_cast<unsigned>(batching_pow_bits), *scope);
  // eq_table of batch_bits coordinates yields batch_size coefficients; only the first
  // total_columns of them weight the claims below.
  const std::vector<kb31_extension_t> coefficients = field::eq_table(challenger.sample_point(batch_bits));
  DeviceTensor<kb31_extension_t> poly =
      batching(Tensor<kb31_extension_t>(coefficients, Dimensions{batch_size, 1}), *scope);
  if (poly.sizes().size() < 2)
    fatal(fmt::format("the batched polynomial has {} dimensions, not two", poly.sizes().size()));
  // Exactly 2^log_height values: a shorter polynomial would be read past its end.
  if (poly.sizes().size() != 2 || poly.sizes()[0] != 1 || poly.sizes()[1] != (std::uint64_t{1} << log_height))
    return Err{BasefoldError::incorrect_shape()};
  DeviceTensor<kb31_t> codeword = encode_batched_mle(poly);

  kb31_extension_t claim = kb31_extension_t::zero();
  for (std::size_t i = 0; i < claims.size(); ++i) claim += claims[i] * coefficients[i];
  if (point.size() != log_height) fatal("eval point dimension mismatch");
  challenger.observe_u64(point.size());

  std::vector<MerkleProverData> round_trees;
  std::vector<std::optional<DeviceTensor<kb31_t>>> round_pairs;
  // Runs one round per coordinate, from last to first; with the dimension check above, that is
  // log_height rounds.
  while (!point.empty()) {
    const kb31_extension_t alpha = point.back();
    point.pop_back();
    if (alpha.is_zero()) fatal("a point coordinate is zero: it has no inverse");
    // M with its last variable fixed to 0, at the remaining coordinates (the polynomial stays).
    std::vector<kb31_extension_t> at_zero_point = point;
    at_zero_point.push_back(kb31_extension_t::zero());
    auto device_point = DevicePoint::from_host(at_zero_point, *scope);
    if (!device_point) fatal("copying an evaluation point to the device failed: " + device_point.error().debug());
    auto at_zero = DeviceMleEval(poly.dot_along_dim(device_point->partial_lagrange(), 1)).to_host_vec();
    if (!at_zero) fatal("downloading a round's evaluation failed: " + at_zero.error().debug());
    if (at_zero->empty()) fatal("fixed_at_zero evaluated no polynomial");
    const kb31_extension_t f0 = (*at_zero)[0];
    // f1 is chosen so that (1 − alpha)·f0 + alpha·f1 equals the claim, which is why alpha must be
    // nonzero. For example, claim 10, f0 4 and alpha 2 give f1 = 4 + 6/2 = 7, and (1 − 2)·4 + 2·7
    // = 10.
    const kb31_extension_t f1 = f0 + (claim - f0) * alpha.inverse();
    proof.round_messages.push_back({f0, f1});
    challenger.observe(f0);
    challenger.observe(f1);

    // f0 and f1 are observed before the round commits and samples beta. Beta then sets the next
    // claim f0 + beta·f1, and poly and codeword are replaced by their folds.
    auto round = commit_phase_round(std::move(poly), std::move(codeword), challenger);
    if (!round.ok()) return Err{BasefoldError::commit_phase(round.error())};
    proof.fold_commitments.push_back(round->root);
    claim = f0 + round->beta * f1;
    poly = std::move(round->folded);
    codeword = std::move(round->codeword);
    round_trees.push_back(std::move(round->tree));
    round_pairs.emplace_back(std::move(round->pairs));
  }

  // The final value is observed before the proof-of-work grind, and the positions are drawn after
  // it.
  proof.final_value = final_poly(codeword);
  challenger.observe(proof.final_value);
  proof.pow_witness =
      DeviceGrindingChallenger<field::Challenger>::grind_device(challenger, static_cast<unsigned>(pow_bits), *scope);
  std::vector<std::uint64_t> positions(query_count);
  for (std::uint64_t& position : positions)
    position = challenger.sample_bits(static_cast<unsigned>(log_height + log_blowup));

  for (std::size_t i = 0; i < components.size(); ++i) {
    // std::exchange empties the builder slot, so each builder runs once and is released after its
    // opening.
    if (ComponentOpeningBuilder builder = std::exchange((*builders)[i], nullptr)) {
      Result<consensus::MerkleOpening, ErrorPtr> opening = builder(positions);
      if (!opening.ok()) return Err{BasefoldError::component_opening(std::move(opening).error())};
      proof.component_openings.push_back(std::move(*opening));
      continue;
    }
    auto opening = open_rows(merkle, components[i]->merkle, *codewords[i], positions);
    if (!opening.ok()) return Err{BasefoldError::merkle_commitment(opening.error())};
    proof.component_openings.push_back(std::move(opening).value());
  }
  for (std::size_t r = 0; r < round_trees.size(); ++r) {
    // Round r's pairs have half as many leaves as round r's codeword, so each shift moves a
    // position to its pair's leaf. For example, position 13 opens leaf 6 in round 0, leaf 3 in
    // round 1 and leaf 1 in round 2.
    for (std::uint64_t& position : positions) position >>= 1;
    auto opening = open_rows(merkle, round_trees[r], *round_pairs[r], positions);
    if (!opening.ok()) return Err{BasefoldError::merkle_commitment(opening.error())};
    proof.query_openings.push_back(std::move(opening).value());
    // Each round's pairs are released once opened.
    round_pairs[r].reset();
  }
  return proof;
}

Result<std::pair<KbDigest, CudaStackedPcsProverData>, SingleLayerMerkleTreeProverError>
FriCudaProver::encode_and_commit(bool preprocessed, bool discard_codeword, const DeviceJaggedTraceMle& trace) const {
  const DeviceBuffer<kb31_t>& dense = trace.dense_data.dense;
  const std::uint64_t split = trace.dense_data.padded_preprocessed;
  // The dense values hold the preprocessed part first, in [0, split), and the rest after it.
  if (split > dense.len())
    fatal(fmt::format("the preprocessed part ({} values) is longer than the dense values ({})", split, dense.len()));
  const std::uint64_t offset = preprocessed ? 0 : split;
  const std::uint64_t count = preprocessed ? split : dense.len() - split;
  check_codeword_size(log_height, log_blowup);
  const std::uint64_t height = std::uint64_t{1} << log_height;
  // Only whole columns are encoded. For example, log_height 10 gives a height of 1024, and 5120
  // values make 5 columns; a remainder past the last full column is left out.
  const std::uint64_t columns = count / height;

  const TaskScope& scope = dense.scope();
  // The view points into the dense buffer, so the trace is encoded from where it lies, without a
  // copy.
  const DeviceTensorView<kb31_t> view{dense.data() + offset, Dimensions{columns, height}, &scope};
  auto codeword = std::make_shared<DeviceTensor<kb31_t>>(
      DeviceTensor<kb31_t>::with_sizes(Dimensions{columns, height << log_blowup}, scope));
  encode_batch(static_cast<std::uint32_t>(log_blowup), view, *codeword);

  auto committed = merkle.commit_tensors(*codeword);
  if (!committed.ok()) return Err{std::move(committed).error()};
  auto [commitment, data] = std::move(committed).value();
  // With discard_codeword, the prover data keeps only the tree, and the component can later be
  // opened only through a builder.
  if (discard_codeword) codeword.reset();
  return std::pair{commitment, CudaStackedPcsProverData{std::move(data), std::move(codeword)}};
}

}  // namespace vask::gpu::prove
