// Proving one bank's relations: two repetitions of the matrix, shift and cubic relations over the
// bank's dynamic trace on the device, each sumcheck run on the device against the prover's own
// challenger and verified at once on the verifier's transcript, which the prover keeps in step.
//
// Trace offsets: the bank trace is a jagged trace whose dense values hold the zero preprocessed
// column first; the bank's values (the preactivation half, then the activation half, index
// column + dimension·row + rows·dimension·layer) start at the first main column, dense offset
// `padded_preprocessed`. Every half offset below counts from there.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "consensus/v4_proof_records.h"
#include "consensus/v4_shape.h"
#include "field/challenger.h"
#include "field/extension.h"
#include "field/koala_bear.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/cuda/task.h"
#include "gpu/prove/cuda/tensor.h"
#include "gpu/prove/utils/traces.h"
#include "prover/errors.h"
#include "verify/relations.h"
#include "verify/transcript.h"

namespace vask::prover {

using consensus::V4Shape;
using field::kb31_extension_t;
using field::kb31_t;
using gpu::prove::DeviceBuffer;
using gpu::prove::DeviceJaggedTraceMle;
using gpu::prove::DeviceTensor;
using gpu::prove::TaskScope;

// A bank's weight bytes in device memory: the server's resident copy, borrowed, or a copy this
// job uploaded and owns.
class DeviceBank {
 public:
  static DeviceBank borrowed(const DeviceBuffer<std::uint8_t>& resident) { return DeviceBank(&resident, std::nullopt); }
  static DeviceBank owned(DeviceBuffer<std::uint8_t> upload) { return DeviceBank(nullptr, std::move(upload)); }

  bool is_owned() const { return owned_.has_value(); }
  const std::uint8_t* data() const { return owned_ ? owned_->data() : borrowed_->data(); }
  std::uint64_t len() const { return owned_ ? owned_->len() : borrowed_->len(); }

 private:
  DeviceBank(const DeviceBuffer<std::uint8_t>* borrowed, std::optional<DeviceBuffer<std::uint8_t>> owned)
      : borrowed_(borrowed), owned_(std::move(owned)) {}
  const DeviceBuffer<std::uint8_t>* borrowed_;
  std::optional<DeviceBuffer<std::uint8_t>> owned_;
};

struct BankRelations {
  std::array<consensus::BrightweaveV4RelationRepetitionProof, V4Shape::kRepetitions> repetitions;
  // Per repetition: the two matrix claims, the shift claim, the two cubic claims.
  std::vector<verify::BrightweaveV4OpeningClaim> claims;
  // One per repetition on the previous bank's last activation (none for bank 0).
  std::vector<verify::BrightweaveV4OpeningClaim> boundary_claims;
  DeviceBank bank;
  DeviceJaggedTraceMle trace;
};

// What one bank's relation proof works on.
struct BankRelationInputs {
  std::uint32_t bank = 0;
  Hash32 challenge_digest{};
  ByteSpan base_input;                                   // rows·dimension bytes (bank 0's public boundary)
  std::span<const std::uint8_t> weights;                 // the bank's weight bytes on the host
  const DeviceBuffer<std::uint8_t>* resident = nullptr;  // the bank already on the device, or none
  std::span<const kb31_t> boundary;                      // the bank's input activation, rows·dimension values
};

// Proves the bank's two repetitions; the trace comes back with the result. Report lines go to
// `report`. All device work is queued on `scope`'s stream.
ProverResult<BankRelations> prove_bank_relations(const BankRelationInputs& inputs, DeviceJaggedTraceMle trace,
                                                 verify::Transcript& verifier, field::Challenger& prover,
                                                 const TaskScope& scope, std::ostream& report,
                                                 const V4Shape& shape = consensus::kProductionV4Shape);

// R[l][c] = Σ_r eq(batch_point, r)·half[l][r][c], index c + dimension·l, for the trace half at
// `half_offset` (0 or the half's size) from the first dynamic column.
ProverResult<std::vector<kb31_extension_t>> reduce_batches(const DeviceJaggedTraceMle& trace, std::uint64_t half_offset,
                                                           std::span<const kb31_extension_t> batch_point,
                                                           const TaskScope& scope, const V4Shape& shape);

// Bb[k] = Σ_r batch_eq[r]·boundary[dimension·r + k], columns in parallel on the worker pool.
std::vector<kb31_extension_t> reduce_initial_activation(std::span<const kb31_t> boundary,
                                                        std::span<const kb31_extension_t> batch_eq,
                                                        const V4Shape& shape);

// Σ_i values[i]·eq(point, i); the values number 2^point.size() (fatal otherwise).
kb31_extension_t evaluate_row(std::span<const kb31_extension_t> values, std::span<const kb31_extension_t> point);

// eq(point, index), coordinate 0 the most significant bit; 1 for an empty point. An index beyond
// the point's hypercube is fatal.
kb31_extension_t equality_at_boolean(std::span<const kb31_extension_t> point, std::uint64_t index);

// The trace half at `half_offset` from the first dynamic column as extension values, [1, half],
// or "dynamic trace lift is out of range" when the trace is too short for it.
ProverResult<DeviceTensor<kb31_extension_t>> lift_dynamic_half(const DeviceJaggedTraceMle& trace,
                                                               std::uint64_t half_offset, const TaskScope& scope,
                                                               const V4Shape& shape);

// The values as a device tensor [1, n].
ProverResult<DeviceTensor<kb31_extension_t>> upload_ext(std::span<const kb31_extension_t> values,
                                                        const TaskScope& scope);

}  // namespace vask::prover
