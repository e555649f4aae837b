/*
 * Proves the three relations of one bank (matrix, shift and cubic) for each of
 * `V4Shape::kRepetitions` repetitions, reading the trace's two dynamic halves and the bank's
 * weight bytes on the device. Every relation samples its point twice, once on the verifier
 * transcript and once on the prover challenger, and stops if the two differ. It then runs a device
 * sumcheck, puts the final values on the challenger, checks the proof with the verifier at once
 * and appends the verifier's opening claims. The matrix relation leaves its point and reduced rows
 * on the repetition object, and the shift relation reads them, so the three relations must run in
 * that order. The free functions after the class are the reductions, evaluations and uploads those
 * relations use.
 */
#include "prover/bank_relations.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <string_view>

#include "common/error.h"
#include "field/poly.h"
#include "gpu/prove/cuda/error.h"
#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/cuda/mle.h"
#include "gpu/prove/cuda/runtime.h"
#include "gpu/prove/jagged_sumcheck/hadamard.h"
#include "prover/bank_relations_kernels.h"
#include "prover/device_steps.h"
#include "prover/parallel.h"
#include "verify/v4_verifier.h"

namespace vask::prover {
namespace {

using Ext = kb31_extension_t;
using gpu::prove::DeviceTensorView;
using gpu::prove::Dimensions;
using verify::BrightweaveV4CubicPoint;

// Turns a verifier relation failure into a `ProverError::relation`, so a check that fails inside
// the prover stops the proof with the verifier's own error.
template <class T>
ProverResult<T> relation(verify::RelationResult<T> result) {
  if (!result) return Err{ProverError::relation(std::move(result).error())};
  return std::move(result).value();
}
ProverResult<void> relation(Result<void, consensus::BrightweaveV4RelationError> result) {
  if (!result) return Err{ProverError::relation(std::move(result).error())};
  return {};
}
// Same for proof-level failures, such as the mask or initial-activation evaluations: these become
// `ProverError::proof`.
ProverResult<Ext> proof_level(verify::ProofResult<Ext> result) {
  if (!result) return Err{ProverError::proof(std::move(result).error())};
  return std::move(result).value();
}

// A domain tag on the prover's challenger: its length, then its bytes.
void observe_text(field::Challenger& prover, std::string_view text) { prover.observe_tagged_bytes(as_bytes(text)); }

// The prover's own start of a point: the tag, the bank and the repetition, then the layer, batch
// and output parts.
BrightweaveV4CubicPoint sample_relation_point(field::Challenger& prover, std::string_view tag, std::uint32_t bank,
                                              std::uint32_t repetition, const V4Shape& shape) {
  // The order of tag, bank, repetition, then layer, row and column coordinates must match the
  // verifier's sampling, or the two points differ and the callers return a divergence error.
  observe_text(prover, tag);
  prover.observe_u64(bank);
  prover.observe_u64(repetition);
  BrightweaveV4CubicPoint point;
  point.layer = prover.sample_point(shape.layer_bits());
  point.row = prover.sample_point(shape.row_bits());
  point.column = prover.sample_point(shape.column_bits());
  return point;
}

// Concatenates layer, row and column coordinates in that order; the cubic relation compares points
// and builds its equality table in this order.
std::vector<Ext> joined(const BrightweaveV4CubicPoint& p) {
  std::vector<Ext> out = p.layer;
  out.insert(out.end(), p.row.begin(), p.row.end());
  out.insert(out.end(), p.column.begin(), p.column.end());
  return out;
}

// Where a trace half starts in the dense values, after a check that the whole half lies inside.
const kb31_t* half_start(const DeviceJaggedTraceMle& trace, std::uint64_t half_offset, const V4Shape& shape) {
  // The first half (offset 0) holds the pre-activation values and the second (offset
  // trace_words/2) the activations, both counted from the first dynamic column.
  const std::uint64_t start = trace.dense_data.padded_preprocessed + half_offset;
  if (start + shape.trace_words() / 2 > trace.dense_data.dense.len())
    fatal(fmt::format("trace half at {} lies beyond the {} dense values", start, trace.dense_data.dense.len()));
  return trace.dense_data.dense.data() + start;
}

// Columns of the input boundary reduced by one task of the worker pool.
constexpr std::uint64_t kBoundaryColumnsPerTask = 64;

// One repetition's three relations; appends to the lists.
class RepetitionProver {
 public:
  // Holds references only, so the inputs, trace, bank, transcripts, scope and stream must outlive
  // the object. One object serves every repetition and overwrites its shared fields each time.
  RepetitionProver(const BankRelationInputs& in, const DeviceJaggedTraceMle& trace, const DeviceBank& bank,
                   verify::Transcript& verifier, field::Challenger& prover, const TaskScope& scope,
                   std::ostream& report, const V4Shape& shape)
      : in_(in),
        trace_(trace),
        bank_(bank),
        verifier_(verifier),
        prover_(prover),
        scope_(scope),
        report_(report),
        shape_(shape) {}

  // The order matrix, shift, cubic is required: shift reads `point_`, `reduced_act_`,
  // `boundary_reduced_` and `proof.matrix` set by `prove_matrix`, and each step advances both
  // transcripts.
  ProverResult<consensus::BrightweaveV4RelationRepetitionProof> prove(
      std::uint32_t q, std::vector<verify::BrightweaveV4OpeningClaim>& claims,
      std::vector<verify::BrightweaveV4OpeningClaim>& boundary_claims) {
    const Timer repetition;
    consensus::BrightweaveV4RelationRepetitionProof proof;
    VASK_TRY(prove_matrix(q, proof, claims));
    VASK_TRY(prove_shift(q, proof, claims, boundary_claims));
    VASK_TRY(prove_cubic(q, proof, claims));
    fmt::print(report_, "bank={} repetition={} total_seconds={:.6f}\n", in_.bank, q, repetition.seconds());
    return proof;
  }

 private:
  std::uint64_t dimension() const { return shape_.dimension; }
  std::uint64_t layers() const { return shape_.layers_per_bank; }

  ProverResult<void> prove_matrix(std::uint32_t q, consensus::BrightweaveV4RelationRepetitionProof& proof,
                                  std::vector<verify::BrightweaveV4OpeningClaim>& claims) {
    const std::uint64_t D = dimension(), L = layers();
    // The verifier's point is kept in `point_` because shift and the opening claims are built from
    // it and not from the prover's copy.
    point_ = VASK_TRY(relation(verify::sample_brightweave_v4_matrix_point(verifier_, in_.bank, q, shape_)));
    const BrightweaveV4CubicPoint z = sample_relation_point(prover_, verify::kV4MatrixPointTag, in_.bank, q, shape_);
    // Each of the three coordinate groups is compared on its own, so the error tells which part of
    // the sampling diverged.
    if (z.layer != point_.layer) return Err{ProverError(ProverErrorKind::MatrixLayerPointDiverged)};
    if (z.row != point_.row) return Err{ProverError(ProverErrorKind::MatrixBatchPointDiverged)};
    if (z.column != point_.column) return Err{ProverError(ProverErrorKind::MatrixOutputPointDiverged)};

    // Both halves reduced over the batch rows on the device; only they come to the host.
    const std::vector<Ext> reduced_pre = VASK_TRY(reduce_batches(trace_, 0, z.row, scope_, shape_));
    // Each reduction returns L·D values, entry l·D + k being Σ_r eq(z_row, r)·half[l][r][k]. Only
    // the activations are kept, because shift needs them again.
    reduced_act_ = VASK_TRY(reduce_batches(trace_, shape_.trace_words() / 2, z.row, scope_, shape_));
    std::vector<Ext> layer_output = z.layer;
    layer_output.insert(layer_output.end(), z.column.begin(), z.column.end());
    // Evaluates the reduced pre-activations at (z_layer, z_column); this needs L·D = 2^(layer_bits
    // + column_bits) or evaluate_row aborts.
    const Ext v = evaluate_row(reduced_pre, layer_output);
    const Ext m = VASK_TRY(proof_level(verify::brightweave_v4_mask_evaluation(
        in_.challenge_digest, in_.bank, point_.layer, point_.row, point_.column, shape_)));
    // v and the mask value m go on the challenger before the sumcheck, so its challenges depend on
    // both.
    observe_text(prover_, verify::kV4MatrixProofTag);
    prover_.observe(v);
    prover_.observe(m);

    // Wr[l][k] = Σ_c eq(z_O, c)·W[l][k][c] on the device.
    const std::uint64_t rows = L * D;
    // One extension value per (layer, dimension) pair, filled by the kernel below with one thread
    // per row.
    auto weight_table = DeviceTensor<Ext>::with_sizes(Dimensions{1, rows}, scope_);
    {
      const DeviceTensor<Ext> output_eq = VASK_TRY(upload_ext(field::eq_table(z.column), scope_));
      auto launched = gpu::prove::launch_kernel(weight_output_reduction(), dim3(gpu::prove::launch_dim(rows), 1, 1),
                                                dim3(kWeightReductionThreads, 1, 1), 0, scope_, bank_.data(),
                                                output_eq.data(), weight_table.data(), rows, D);
      // Only the launch status is checked here; the kernel's work is waited for after the
      // sumcheck.
      if (!launched) return Err{ProverError::cuda(std::move(launched).error())};
    }

    // Ain: the boundary, then the activations of every layer but the last; E[l][k] = eq(z_L, l).
    boundary_reduced_ = reduce_initial_activation(in_.boundary, field::eq_table(z.row), shape_);
    // Layer l's input is layer l−1's activation, with the boundary as layer 0's. Example with L =
    // 2, D = 4: inputs[0..3] are the reduced boundary and inputs[4..7] are reduced_act_[0..3]. The
    // last layer's activation is left out.
    std::vector<Ext> inputs(rows);
    std::copy(boundary_reduced_.begin(), boundary_reduced_.end(), inputs.begin());
    std::copy(reduced_act_.begin(), reduced_act_.begin() + static_cast<std::ptrdiff_t>(rows - D),
              inputs.begin() + static_cast<std::ptrdiff_t>(D));
    const std::vector<Ext> layer_eq = field::eq_table(z.layer);
    std::vector<Ext> layer_table(rows);
    // eq(z_layer, l) repeated for each of the D entries of layer l, so the third factor only
    // selects the layer.
    for (std::uint64_t i = 0; i < rows; ++i) layer_table[i] = layer_eq[i / D];

    const Timer matrix;
    DeviceTensor<Ext> input_tensor = VASK_TRY(upload_ext(inputs, scope_));
    DeviceTensor<Ext> layer_tensor = VASK_TRY(upload_ext(layer_table, scope_));
    // Proves Σ Wr·Ain·E = v − m. The tensors are moved in and consumed by the sumcheck.
    auto [sumcheck, values] = gpu::prove::triple_hadamard_sumcheck(std::move(weight_table), std::move(input_tensor),
                                                                   std::move(layer_tensor), prover_, v - m);
    // The stream is drained before the final values are observed and stored in the proof.
    VASK_TRY(wait_for_stream(scope_));
    prover_.observe(values[0]);
    prover_.observe(values[1]);

    proof.matrix.sumcheck = std::move(sumcheck);
    proof.matrix.output_evaluation = v;
    proof.matrix.weight_evaluation = values[0];
    proof.matrix.input_evaluation = values[1];
    // The fresh proof is checked on the verifier transcript now, so a bad proof fails here and not
    // later in the opening.
    VASK_TRY(relation(verify::verify_brightweave_v4_matrix_relation(point_, m, proof.matrix, verifier_, shape_)));
    for (auto& claim : VASK_TRY(relation(verify::brightweave_v4_matrix_opening_claims(point_, proof.matrix, shape_))))
      claims.push_back(std::move(claim));
    fmt::print(report_, "bank={} repetition={} matrix_seconds={:.6f}\n", in_.bank, q, matrix.seconds());
    return {};
  }

  ProverResult<void> prove_shift(std::uint32_t q, consensus::BrightweaveV4RelationRepetitionProof& proof,
                                 std::vector<verify::BrightweaveV4OpeningClaim>& claims,
                                 std::vector<verify::BrightweaveV4OpeningClaim>& boundary_claims) {
    const std::uint64_t D = dimension(), L = layers();
    // The matrix sumcheck point splits into layer_bits layer coordinates and the rest, which index
    // a dimension entry.
    const std::span<const Ext> rho(proof.matrix.sumcheck.point);
    const std::span<const Ext> rho_layer = rho.first(shape_.layer_bits());
    const std::span<const Ext> rho_common = rho.subspan(shape_.layer_bits());

    std::vector<Ext> layer_values(L);
    for (std::uint64_t l = 0; l < L; ++l)
      layer_values[l] = evaluate_row(std::span<const Ext>(reduced_act_).subspan(l * D, D), rho_common);
    const Ext b = evaluate_row(boundary_reduced_, rho_common);
    // a is the matrix input evaluation: e0·b from the boundary plus Σ_j eq(rho_layer, j+1)·S[j]
    // from the activations, which the sumcheck below proves against a − e0·b.
    const Ext& a = proof.matrix.input_evaluation;
    observe_text(prover_, verify::kV4ShiftProofTag);
    prover_.observe(a);
    prover_.observe(b);

    // T[j] = eq(rho_L, j + 1): layer j's activation is layer j + 1's input; the last feeds no layer.
    std::vector<Ext> next(L, Ext::zero());
    // Example with L = 4: next = [eq(ρ,1), eq(ρ,2), eq(ρ,3), 0]. Index 0 belongs to the boundary
    // through e0, and the last layer's activation feeds no layer.
    for (std::uint64_t j = 0; j + 1 < L; ++j) next[j] = equality_at_boolean(rho_layer, j + 1);
    const Ext e0 = equality_at_boolean(rho_layer, 0);

    const Timer shift;
    DeviceTensor<Ext> s_tensor = VASK_TRY(upload_ext(layer_values, scope_));
    DeviceTensor<Ext> t_tensor = VASK_TRY(upload_ext(next, scope_));
    auto [sumcheck, values] =
        gpu::prove::simple_hadamard_sumcheck<Ext>(std::move(s_tensor), std::move(t_tensor), prover_, a - e0 * b);
    VASK_TRY(wait_for_stream(scope_));
    prover_.observe(values[0]);

    proof.shift.sumcheck = std::move(sumcheck);
    proof.shift.boundary_evaluation = b;
    proof.shift.evaluation = values[0];
    const verify::Point terminal =
        VASK_TRY(relation(verify::brightweave_v4_matrix_terminal_layer(proof.matrix, shape_)));
    // The verifier checks the shift at the layer coordinate that ends the matrix proof, read from
    // the proof, not from the prover's own split.
    VASK_TRY(relation(verify::verify_brightweave_v4_shift_relation(terminal, a, proof.shift, verifier_, shape_)));
    claims.push_back(
        VASK_TRY(relation(verify::brightweave_v4_shift_opening_claim(point_, proof.matrix, proof.shift, shape_))));
    // Bank 0's boundary is checked here by value. Any other bank's boundary becomes a separate
    // claim in `boundary_claims`, kept apart from the bank's own opening claims.
    if (in_.bank == 0) {
      // Bank 0's boundary is public: it must be the initial activation of the base input.
      const verify::BrightweaveV4BoundaryPoint at =
          VASK_TRY(relation(verify::brightweave_v4_shift_boundary_point(point_, proof.matrix, shape_)));
      const Ext u = VASK_TRY(proof_level(verify::brightweave_v4_initial_activation_evaluation(
          in_.challenge_digest, in_.base_input, at.row, at.column, shape_)));
      if (u != b) return Err{ProverError(ProverErrorKind::PublicBoundaryDiverged)};
    } else {
      boundary_claims.push_back(VASK_TRY(
          relation(verify::brightweave_v4_shift_boundary_opening_claim(point_, proof.matrix, proof.shift, shape_))));
    }
    fmt::print(report_, "bank={} repetition={} shift_seconds={:.6f}\n", in_.bank, q, shift.seconds());
    return {};
  }

  ProverResult<void> prove_cubic(std::uint32_t q, consensus::BrightweaveV4RelationRepetitionProof& proof,
                                 std::vector<verify::BrightweaveV4OpeningClaim>& claims) {
    const BrightweaveV4CubicPoint cubic_point =
        VASK_TRY(relation(verify::sample_brightweave_v4_cubic_point(verifier_, in_.bank, q, shape_)));
    // Both points are joined before comparison, so one divergence error covers all three
    // coordinate groups.
    const std::vector<Ext> y = joined(sample_relation_point(prover_, verify::kV4CubicPointTag, in_.bank, q, shape_));
    if (y != joined(cubic_point)) return Err{ProverError(ProverErrorKind::CubicPointDiverged)};
    observe_text(prover_, verify::kV4CubicProofTag);

    const Timer cubic;
    // Both halves are lifted to extension tensors of trace_words/2 values each and moved into the
    // sumcheck with the equality table of y.
    DeviceTensor<Ext> pre = VASK_TRY(lift_dynamic_half(trace_, 0, scope_, shape_));
    DeviceTensor<Ext> act = VASK_TRY(lift_dynamic_half(trace_, shape_.trace_words() / 2, scope_, shape_));
    DeviceTensor<Ext> eq = VASK_TRY(equality_table_on_device(y, scope_));
    auto [sumcheck, values] =
        gpu::prove::cubic_transition_sumcheck(std::move(pre), std::move(act), std::move(eq), prover_, Ext::zero());
    VASK_TRY(wait_for_stream(scope_));
    prover_.observe(values[0]);
    prover_.observe(values[1]);

    proof.cubic.sumcheck = std::move(sumcheck);
    // values[0] is the pre-activation (input) evaluation and values[1] the activation (output)
    // evaluation, in the order the sumcheck returns them.
    proof.cubic.input_evaluation = values[0];
    proof.cubic.output_evaluation = values[1];
    VASK_TRY(relation(verify::verify_brightweave_v4_cubic_relation(cubic_point, proof.cubic, verifier_, shape_)));
    for (auto& claim : VASK_TRY(relation(verify::brightweave_v4_cubic_opening_claims(proof.cubic, shape_))))
      claims.push_back(std::move(claim));
    fmt::print(report_, "bank={} repetition={} cubic_seconds={:.6f}\n", in_.bank, q, cubic.seconds());
    return {};
  }

  // References set by the constructor; the three fields after them are rewritten by each
  // repetition.
  const BankRelationInputs& in_;
  const DeviceJaggedTraceMle& trace_;
  const DeviceBank& bank_;
  verify::Transcript& verifier_;
  field::Challenger& prover_;
  const TaskScope& scope_;
  std::ostream& report_;
  const V4Shape& shape_;
  // Shared by the relations of one repetition.
  BrightweaveV4CubicPoint point_;
  // L·D activations reduced over batch rows by prove_matrix and read again by prove_shift.
  std::vector<Ext> reduced_act_;
  // D boundary values reduced over batch rows, the layer-0 input of the matrix relation and the b
  // of the shift relation.
  std::vector<Ext> boundary_reduced_;
};

}  // namespace

ProverResult<BankRelations> prove_bank_relations(const BankRelationInputs& inputs, DeviceJaggedTraceMle trace,
                                                 verify::Transcript& verifier, field::Challenger& prover,
                                                 const TaskScope& scope, std::ostream& report, const V4Shape& shape) {
  // Wrong sizes abort and are not returned as errors: they are caller mistakes, not proof
  // failures.
  if (inputs.boundary.size() != shape.activation_values() || inputs.weights.size() != shape.bank_weight_bytes())
    fatal("bank relations: the boundary or the weights do not have the shape's size");
  const Timer upload;
  std::optional<DeviceBank> bank;
  // Resident weights are borrowed without a copy. Otherwise the bytes are copied and the stream is
  // waited on, so the host slice is read to the end and the reported time includes the copy.
  if (inputs.resident != nullptr) {
    bank = DeviceBank::borrowed(*inputs.resident);
  } else {
    auto copied = DeviceBuffer<std::uint8_t>::from_host_slice(inputs.weights, scope);
    if (!copied) return Err{ProverError::copy(std::move(copied).error())};
    VASK_TRY(wait_for_stream(scope));
    bank = DeviceBank::owned(std::move(copied).value());
  }
  fmt::print(report, "bank={} relation_upload_seconds={:.6f}\n", inputs.bank, upload.seconds());

  std::vector<consensus::BrightweaveV4RelationRepetitionProof> repetitions;
  std::vector<verify::BrightweaveV4OpeningClaim> claims, boundary_claims;
  // One prover for all repetitions; claims and boundary claims of every repetition collect in the
  // same two lists, in repetition order.
  RepetitionProver repetition(inputs, trace, *bank, verifier, prover, scope, report, shape);
  for (std::uint32_t q = 0; q < V4Shape::kRepetitions; ++q)
    repetitions.push_back(VASK_TRY(repetition.prove(q, claims, boundary_claims)));
  fmt::print(report, "real_bank_relations=VERIFIED bank={} repetitions={}\n", inputs.bank, V4Shape::kRepetitions);
  if (repetitions.size() != V4Shape::kRepetitions)
    return Err{ProverError(ProverErrorKind::WrongRelationRepetitionCount)};

  BankRelations out{.repetitions = {},
                    .claims = std::move(claims),
                    .boundary_claims = std::move(boundary_claims),
                    .bank = std::move(*bank),
                    .trace = std::move(trace)};
  std::move(repetitions.begin(), repetitions.end(), out.repetitions.begin());
  return out;
}

// For each layer l, views the [R, D] block at l·R·D of the chosen half, dots its rows with
// eq(batch_point), and copies the D results to offset l·D. Everything is queued on one stream and
// waited for once before the host copy.
ProverResult<std::vector<Ext>> reduce_batches(const DeviceJaggedTraceMle& trace, std::uint64_t half_offset,
                                              std::span<const Ext> batch_point, const TaskScope& scope,
                                              const V4Shape& shape) {
  const std::uint64_t R = shape.rows, D = shape.dimension, L = shape.layers_per_bank;
  const kb31_t* half = half_start(trace, half_offset, shape);
  const DeviceTensor<Ext> batch_eq = VASK_TRY(upload_ext(field::eq_table(batch_point), scope));
  auto reduced = DeviceBuffer<Ext>::with_capacity(L * D, scope);
  reduced.set_len(L * D);
  for (std::uint64_t l = 0; l < L; ++l) {
    // Rows are R apart in D-wide steps: value (r, k) of layer l sits at l·R·D + r·D + k from the
    // half's start.
    const DeviceTensorView<kb31_t> layer{half + l * R * D, Dimensions{R, D}, &scope};
    const DeviceTensor<Ext> row = gpu::prove::dot_along_dim_view(layer, batch_eq.view(), 0);
    auto copied = gpu::prove::status_to_result(gpu::prove::cuda_mem_copy_device_to_device_async(
        reduced.data() + l * D, row.data(), D * sizeof(Ext), scope.stream()));
    if (!copied) return Err{ProverError::cuda(std::move(copied).error())};
  }
  VASK_TRY(wait_for_stream(scope));
  auto host = reduced.to_host();
  if (!host) return Err{ProverError::copy(std::move(host).error())};
  return std::move(host).value();
}

// The boundary is R rows of D values, row-major. out[k] = Σ_r batch_eq[r]·boundary[r·D + k].
std::vector<Ext> reduce_initial_activation(std::span<const kb31_t> boundary, std::span<const Ext> batch_eq,
                                           const V4Shape& shape) {
  const std::uint64_t R = shape.rows, D = shape.dimension;
  if (boundary.size() != R * D || batch_eq.size() != R)
    fatal("reduce_initial_activation: the boundary or the batch table do not have the shape's size");
  std::vector<Ext> out(D);
  // Work is split into tasks of 64 columns. Each task writes only its own out[k], so tasks share
  // no writes.
  parallel_ranges(D, kBoundaryColumnsPerTask, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t k = begin; k < end; ++k) {
      Ext sum = Ext::zero();
      for (std::uint64_t r = 0; r < R; ++r) sum += batch_eq[r] * boundary[D * r + k];
      out[k] = sum;
    }
  });
  return out;
}

// Multilinear evaluation Σ_i values[i]·eq(point, i). Example: a point of 2 coordinates needs
// exactly 4 values. The 64-coordinate limit keeps the shift defined.
Ext evaluate_row(std::span<const Ext> values, std::span<const Ext> point) {
  if (point.size() >= 64 || values.size() != std::uint64_t{1} << point.size())
    fatal(fmt::format("evaluate_row: {} values for a point of {} coordinates", values.size(), point.size()));
  const std::vector<Ext> eq = field::eq_table(point);
  Ext sum = Ext::zero();
  for (std::size_t i = 0; i < values.size(); ++i) sum += values[i] * eq[i];
  return sum;
}

// eq(point, index) with the index taken as a vertex of the boolean cube; aborts when the field
// helper rejects the index.
Ext equality_at_boolean(std::span<const Ext> point, std::uint64_t index) {
  const auto eq = field::eq_at_boolean(point, index);
  if (!eq) fatal(fmt::format("equality_at_boolean: index {} beyond a point of {} coordinates", index, point.size()));
  return *eq;
}

// Converts one half of the dynamic trace to a [1, half] extension tensor by dotting each value
// with a single 1.
ProverResult<DeviceTensor<Ext>> lift_dynamic_half(const DeviceJaggedTraceMle& trace, std::uint64_t half_offset,
                                                  const TaskScope& scope, const V4Shape& shape) {
  const std::uint64_t height = shape.trace_column_height(), half = shape.trace_words() / 2;
  // The trace viewed as whole columns: a partial last column is not part of the view.
  const std::uint64_t viewed = trace.dense_data.dense.len() / height * height;
  const std::uint64_t start = trace.dense_data.padded_preprocessed + half_offset;
  // Checked as start > viewed first, so viewed − start cannot wrap.
  if (start > viewed || viewed - start < half) return Err{ProverError(ProverErrorKind::DynamicTraceLiftOutOfRange)};
  const Ext one[] = {Ext::one()};
  const DeviceTensor<Ext> unit = VASK_TRY(upload_ext(one, scope));
  const DeviceTensorView<kb31_t> values{trace.dense_data.dense.data() + start, Dimensions{1, half}, &scope};
  DeviceTensor<Ext> lifted = gpu::prove::dot_along_dim_view(values, unit.view(), 0);
  return std::move(lifted).reshape(Dimensions{1, half});
}

// Copies the values into a host tensor of shape [1, n] and then to the device; copy failures
// become `ProverError::copy`.
ProverResult<DeviceTensor<Ext>> upload_ext(std::span<const Ext> values, const TaskScope& scope) {
  const gpu::prove::Tensor<Ext> host(std::vector<Ext>(values.begin(), values.end()), Dimensions{1, values.size()});
  auto tensor = DeviceTensor<Ext>::from_host(host, scope);
  if (!tensor) return Err{ProverError::copy(std::move(tensor).error())};
  return std::move(tensor).value();
}

}  // namespace vask::prover
