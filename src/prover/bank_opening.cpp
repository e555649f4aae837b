/*
 * Proves one bank's V4 opening claims against a fixed commitment known only by root and a dynamic
 * commitment that is rebuilt from the trace. The prover's challenger absorbs the commitments and
 * claims in the verifier's order to draw a batching challenge. The weighted claims are then
 * reduced to one row point by a multi-Hadamard sumcheck, the fixed and dynamic columns are
 * evaluated there, and both components are opened with one BaseFold proof. The artifact maps open
 * the fixed rows, while the device bank weights supply their values. Before returning, the proof
 * is checked with the separate verifier transcript, so only verified proofs leave this function.
 */
#include "prover/bank_opening.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <memory>

#include "common/error.h"
#include "field/poly.h"
#include "gpu/prove/commit/commit.h"
#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/cuda/mle.h"
#include "gpu/prove/cuda/runtime.h"
#include "gpu/prove/jagged_sumcheck/hadamard.h"
#include "gpu/prove/merkle_tree/single_layer.h"
#include "prover/bank_opening_kernels.h"
#include "prover/device_steps.h"
#include "verify/basefold_verifier.h"
#include "verify/opening_reduction.h"

namespace vask::prover {
namespace {

using Ext = kb31_extension_t;
using gpu::prove::CudaStackedPcsProverData;
using gpu::prove::Dimensions;
using verify::BrightweaveV4OpeningClaim;
using verify::BrightweaveV4OpeningClaimKind;

// The dynamic part of the bank's trace, from the first dynamic column: [columns, 2^h].
DeviceTensorView<kb31_t> dynamic_view(const DeviceJaggedTraceMle& trace, const TaskScope& scope, const V4Shape& shape) {
  // The view borrows the trace's dense buffer through a raw pointer, skipping the padded
  // preprocessed prefix; it must not outlive the trace.
  return DeviceTensorView<kb31_t>{trace.dense_data.dense.data() + trace.dense_data.padded_preprocessed,
                                  Dimensions{shape.dynamic_columns(), shape.trace_column_height()}, &scope};
}

// Both callers wait on the stream first, so the copy reads finished kernel output; a copy failure
// becomes ProverError::copy.
ProverResult<std::vector<Ext>> download(const DeviceTensor<Ext>& values) {
  auto host = values.buffer().to_host();
  if (!host) return Err{ProverError::copy(std::move(host).error())};
  return std::move(host).value();
}

// R_i = w_i·Σ_c eq(column point, c)·column_c as a [1, 2^h] tensor, over the claim's part.
ProverResult<DeviceTensor<Ext>> row_polynomial(const BrightweaveV4OpeningClaim& claim, const Ext& weight,
                                               const std::uint8_t* weights, const DeviceTensorView<kb31_t>& dynamic,
                                               const TaskScope& scope, const V4Shape& shape) {
  // The equality table has one entry per column of the claim's part: a column point of length k
  // gives 2^k entries. Folding the batching weight in here makes the summed row polynomials
  // already weighted.
  std::vector<Ext> scaled = field::eq_table(claim.column_point);
  for (Ext& e : scaled) e *= weight;
  // Fixed claims read the packed bank weights, and fixed_bank_rlc rejects a table whose length
  // differs from weight_columns().
  if (claim.kind == BrightweaveV4OpeningClaimKind::Fixed) return fixed_bank_rlc(weights, scaled, scope, shape);
  const DeviceTensor<Ext> coefficients = VASK_TRY(upload_ext(scaled, scope));
  // The dot product reads one coefficient per dynamic column; the reshape stops the process on
  // a count other than one column's height.
  return gpu::prove::dot_along_dim_view(dynamic, coefficients.view(), 0)
      .reshape(Dimensions{1, shape.trace_column_height()});
}

// The fixed columns at the row point: one block per column over the equality table.
ProverResult<std::vector<Ext>> evaluate_fixed_columns(const std::uint8_t* weights, std::span<const Ext> point,
                                                      const TaskScope& scope, const V4Shape& shape) {
  // The wait before download is needed because the kernel runs asynchronously and download copies
  // the output buffer.
  const DeviceTensor<Ext> table = VASK_TRY(equality_table_on_device(point, scope));
  auto out = DeviceTensor<Ext>::with_sizes(Dimensions{1, shape.weight_columns()}, scope);
  auto launched = gpu::prove::launch_kernel(
      fixed_bank_evaluate_columns_kernel(), dim3(gpu::prove::launch_dim(shape.weight_columns()), 1, 1),
      dim3(kFixedColumnThreads, 1, 1), 0, scope, weights, table.data(), out.data(), shape.trace_column_height());
  if (!launched) return Err{ProverError::cuda(std::move(launched).error())};
  VASK_TRY(wait_for_stream(scope));
  return download(out);
}

}  // namespace

ProverResult<consensus::BrightweaveV4OpeningReductionProof> prove_real_bank_opening(
    std::uint64_t bank, const FixedArtifactMaps& maps, const DeviceBank& weights, const DeviceJaggedTraceMle& trace,
    const KbDigest& fixed_commitment, const KbDigest& dynamic_commitment,
    std::span<const BrightweaveV4OpeningClaim> claims, field::Challenger& prover, verify::Transcript& verifier,
    const TaskScope& scope, std::ostream& report, const V4Shape& shape) {
  // Preconditions: the claim count matches the shape, the artifact maps belong to this bank, and
  // the encoded weights have the shape's exact byte length.
  if (claims.size() != V4Shape::kClaimsPerBank) return Err{ProverError(ProverErrorKind::OpeningClaimCount)};
  if (maps.bank != bank) return Err{ProverError(ProverErrorKind::FixedArtifactBankMismatch)};
  if (weights.len() != shape.bank_weight_bytes()) return Err{ProverError(ProverErrorKind::WrongEncodedBankLength)};
  // The dynamic values are the dense values after the preprocessed part, not the whole dense area.
  const std::uint64_t dense = trace.dense_data.dense.len(), preprocessed = trace.dense_data.padded_preprocessed;
  // Testing dense < preprocessed first keeps the unsigned subtraction from wrapping: dense 100 and
  // preprocessed 120 would otherwise give a huge difference.
  if (dense < preprocessed || dense - preprocessed != shape.trace_words())
    return Err{ProverError(ProverErrorKind::DynamicTraceLength)};
  // The upload time is printed as the literal zero.
  fmt::print(report, "bank={} opening_upload_seconds=0.000000\n", bank);

  // Taking the FRI parameters from the verifier's own config for this shape keeps blowup, query
  // count, grinding bits and height identical on both sides.
  const verify::BasefoldVerifierConfig config = verify::BasefoldVerifierConfig::for_shape(shape);
  const gpu::prove::FriCudaProver fri{gpu::prove::MerkleTreeSingleLayerProver(scope),
                                      config.log_blowup,
                                      config.queries,
                                      config.pow_bits,
                                      config.log_height,
                                      config.batching_grind_bits};

  // The dynamic commitment made again from the trace, keeping its codeword for the openings.
  const Timer recommit;
  // The codeword is kept because the BaseFold opening below reads rows of it. The root is compared
  // only after the stream wait, and a mismatch means the trace is not the one committed.
  auto committed = gpu::prove::commit_multilinears(trace, shape.column_log_height, /*preprocessed=*/false,
                                                   /*discard_codeword=*/false, fri);
  if (!committed) return Err{ProverError::commit(std::move(committed).error())};
  VASK_TRY(wait_for_stream(scope));
  if (committed->merkle_commitment != dynamic_commitment)
    return Err{ProverError(ProverErrorKind::ReconstructedDynamicCommitment)};
  fmt::print(report, "bank={} opening_recommit_seconds={:.6f}\n", bank, recommit.seconds());

  // The fixed component is known by its root and shape only; the artifact files open its rows.
  auto fixed_component = std::make_shared<const CudaStackedPcsProverData>(CudaStackedPcsProverData{
      gpu::prove::MerkleProverData{gpu::prove::MerkleTree{DeviceBuffer<field::Poseidon2Digest>::with_capacity(0, scope),
                                                          shape.component_log_height(), 0},
                                   maps.root, shape.component_log_height(), shape.weight_columns()},
      nullptr});
  // This check runs after building the component from maps.root, and it ties the artifact maps to
  // the commitment that the verifier receives.
  if (maps.commitment != fixed_commitment) return Err{ProverError(ProverErrorKind::FixedArtifactCommitmentMismatch)};

  // The prover's challenger takes what the verifier absorbs before the batching challenge.
  prover.observe_tagged_bytes(as_bytes(verify::kV4OpeningReductionTag));
  // The absorb order is: tag, fixed commitment, dynamic commitment, claim count, then for each
  // claim a kind flag (1 for dynamic, 0 for fixed), its column point, its row point and its value.
  // Any change in this order makes gamma differ from the verifier's, and the final check fails.
  prover.observe(std::span<const kb31_t>(fixed_commitment));
  prover.observe(std::span<const kb31_t>(dynamic_commitment));
  prover.observe_u64(claims.size());
  for (const BrightweaveV4OpeningClaim& claim : claims) {
    prover.observe_u64(claim.kind == BrightweaveV4OpeningClaimKind::Dynamic ? 1 : 0);
    for (const Ext& c : claim.column_point) prover.observe(c);
    for (const Ext& c : claim.row_point) prover.observe(c);
    prover.observe(claim.value);
  }
  const Ext gamma = prover.sample_extension();
  // batching_coefficients yields one weight per claim, indexed like claims.
  const std::vector<Ext> claim_weights = verify::opening::batching_coefficients(gamma, claims.size());

  const Timer reduction;
  const DeviceTensorView<kb31_t> dynamic = dynamic_view(trace, scope, shape);
  std::vector<DeviceTensor<Ext>> rows;
  std::vector<std::vector<Ext>> points;
  std::vector<Ext> weighted;
  // With two claims of weights w0 and w1 and values v0 and v1, combined is w0·v0 + w1·v1, the sum
  // that the sumcheck must prove the row polynomials meet.
  Ext combined = Ext::zero();
  for (std::size_t i = 0; i < claims.size(); ++i) {
    rows.push_back(VASK_TRY(row_polynomial(claims[i], claim_weights[i], weights.data(), dynamic, scope, shape)));
    points.push_back(claims[i].row_point);
    weighted.push_back(claim_weights[i] * claims[i].value);
    combined += weighted.back();
  }
  // The row tensors are moved in and consumed; the sumcheck's final point rho is the single row
  // point at which every column is then opened.
  auto [sumcheck, row_values] =
      gpu::prove::multi_hadamard_sumcheck_at_points(std::move(rows), points, std::move(weighted), prover, combined);
  VASK_TRY(wait_for_stream(scope));
  fmt::print(report, "bank={} opening_reduction_seconds={:.6f}\n", bank, reduction.seconds());
  const std::vector<Ext> rho = sumcheck.point;

  // Fixed values come first and dynamic values second, matching the component order below and the
  // batching callback's split of its coefficient table.
  std::vector<Ext> fixed_values = VASK_TRY(evaluate_fixed_columns(weights.data(), rho, scope, shape));
  std::vector<Ext> dynamic_values = VASK_TRY(evaluate_dynamic_columns(dynamic, rho, scope));
  // The column evaluations are fixed on the transcript before the BaseFold batching grind, where
  // the verifier absorbs them: otherwise they could be chosen after the batching challenges.
  for (const Ext& v : fixed_values) prover.observe(v);
  for (const Ext& v : dynamic_values) prover.observe(v);

  std::vector<Ext> evaluation_claims = fixed_values;
  evaluation_claims.insert(evaluation_claims.end(), dynamic_values.begin(), dynamic_values.end());
  const std::shared_ptr<const CudaStackedPcsProverData> components[] = {
      std::move(fixed_component), std::make_shared<const CudaStackedPcsProverData>(std::move(committed->pcs_data))};
  // Only the fixed component has a builder, since it holds no tree; the dynamic entry is null
  // because its pcs data holds the recommitted codeword.
  std::vector<gpu::prove::ComponentOpeningBuilder> builders = {maps.opening_builder(), nullptr};
  const Timer basefold;
  // The evaluation claims, components and builders share one order: fixed first, dynamic second.
  auto opened = fri.prove_trusted_evaluations_basefold_with_component_openings(
      rho, std::move(evaluation_claims), batch_fixed_and_dynamic_rows(weights.data(), dynamic, shape), components,
      std::move(builders), prover);
  if (!opened) return Err{ProverError::basefold(std::move(opened).error())};
  VASK_TRY(wait_for_stream(scope));
  fmt::print(report, "bank={} basefold_opening_seconds={:.6f}\n", bank, basefold.seconds());

  consensus::BrightweaveV4OpeningReductionProof proof{.sumcheck = std::move(sumcheck),
                                                      .fixed_evaluations = std::move(fixed_values),
                                                      .dynamic_evaluations = std::move(dynamic_values),
                                                      .basefold = std::move(opened).value()};
  // The verifier transcript is separate from the prover's challenger and replays every absorb from
  // the start, so this checks the transcript order as well as the proof.
  auto verified = verify::verify_brightweave_v4_opening_reduction({fixed_commitment, dynamic_commitment}, claims, proof,
                                                                  verifier, shape);
  if (!verified) return Err{ProverError::verifier(std::move(verified).error())};
  fmt::print(report, "bank={} real_opening=VERIFIED claims={}\n", bank, claims.size());
  return proof;
}

// No wait happens here: the output is valid in stream order, so later work on the same stream sees
// it. Both row_polynomial and the batching callback rely on this.
ProverResult<DeviceTensor<Ext>> fixed_bank_rlc(const std::uint8_t* weights, std::span<const Ext> coefficients,
                                               const TaskScope& scope, const V4Shape& shape) {
  if (coefficients.size() != shape.weight_columns()) return Err{ProverError(ProverErrorKind::WrongFixedRlcWidth)};
  // Dropped at the end of the call: freed in stream order, after the kernel has read it.
  auto copied = DeviceBuffer<Ext>::from_host_slice(coefficients, scope);
  if (!copied) return Err{ProverError::copy(std::move(copied).error())};
  const std::uint64_t rows = shape.trace_column_height();
  auto out = DeviceTensor<Ext>::with_sizes(Dimensions{1, rows}, scope);
  // The grid is a ceiling division of rows by kFixedRowThreads: 1000 rows with 256 threads per
  // block would give 4 blocks.
  auto launched = gpu::prove::launch_kernel(
      fixed_bank_rlc_kernel(), dim3(gpu::prove::launch_dim((rows + kFixedRowThreads - 1) / kFixedRowThreads), 1, 1),
      dim3(kFixedRowThreads, 1, 1), 0, scope, weights, copied->data(), out.data(), rows,
      std::uint64_t{coefficients.size()});
  if (!launched) return Err{ProverError::cuda(std::move(launched).error())};
  return out;
}

// The dot product runs along dimension 1, the row axis, and yields one value per dynamic column;
// row_polynomial instead reduces dimension 0, the column axis.
ProverResult<std::vector<Ext>> evaluate_dynamic_columns(const DeviceTensorView<kb31_t>& dynamic,
                                                        std::span<const Ext> point, const TaskScope& scope) {
  const DeviceTensor<Ext> table = VASK_TRY(equality_table_on_device(point, scope));
  const DeviceTensor<Ext> values = gpu::prove::dot_along_dim_view(dynamic, table.view(), 1);
  VASK_TRY(wait_for_stream(scope));
  return download(values);
}

// The callback captures a raw weights pointer and a trace view by value, so the device bank and
// the trace must outlive its use in the BaseFold opening.
gpu::prove::BatchingCallback batch_fixed_and_dynamic_rows(const std::uint8_t* weights, DeviceTensorView<kb31_t> dynamic,
                                                          const V4Shape& shape) {
  // The callback returns a bare tensor, not a Result, so each failure inside it stops the process
  // through fatal.
  return [weights, dynamic, shape](const gpu::prove::Tensor<Ext>& coefficients, const TaskScope& scope) {
    const std::uint64_t fixed_columns = shape.weight_columns(), dynamic_columns = dynamic.sizes[0];
    const std::span<const Ext> table = coefficients.data();
    // The table holds the fixed columns' coefficients first, then the dynamic ones; entries beyond
    // both counts are ignored.
    if (table.size() < fixed_columns + dynamic_columns)
      fatal(fmt::format("batching table of {} entries for {} columns", table.size(), fixed_columns + dynamic_columns));
    auto fixed = fixed_bank_rlc(weights, table.first(fixed_columns), scope, shape);
    if (!fixed) fatal("fixed-bank RLC kernel: " + fixed.error().debug());
    auto uploaded = DeviceBuffer<Ext>::from_host_slice(table.subspan(fixed_columns, dynamic_columns), scope);
    if (!uploaded) fatal("upload dynamic batching coefficients: " + uploaded.error().debug());
    const DeviceTensorView<Ext> dynamic_coefficients{uploaded->data(), Dimensions{dynamic_columns}, &scope};
    const DeviceTensor<Ext> rows = gpu::prove::dot_along_dim_view(dynamic, dynamic_coefficients, 0);

    constexpr const char* kCombine = "combine fixed and dynamic batching rows";
    // The sum is written into the fixed tensor's buffer, so no third buffer is allocated; both
    // tensors must have the same element count n.
    const std::uint64_t n = fixed->sizes().product();
    if (rows.sizes().product() != n) fatal(fmt::format("{}: row length mismatch", kCombine));
    const std::uint64_t blocks = (n + kFixedRowThreads - 1) / kFixedRowThreads;
    // The block count is cast to unsigned for the grid's x dimension, so it must fit in 32 bits.
    if (blocks > 0xffffffffu) fatal(fmt::format("{}: {} blocks do not fit a grid", kCombine, blocks));
    auto launched = gpu::prove::launch_kernel(ext_add_in_place_kernel(), dim3(static_cast<unsigned>(blocks), 1, 1),
                                              dim3(kFixedRowThreads, 1, 1), 0, scope, fixed->data(), rows.data(), n);
    if (!launched) fatal(fmt::format("{}: {}", kCombine, launched.error().debug()));
    // The fixed tensor now holds the fixed plus dynamic batched rows.
    return std::move(fixed).value();
  };
}

}  // namespace vask::prover
