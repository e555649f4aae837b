// The challenger on the device, and proof-of-work grinding.
//
// Grinding asks for a witness: a field element that, observed by the challenger, makes the next
// sample's `bits` lowest bits zero. A copy of the challenger goes to the device; every thread
// tries candidates i = 0, 1, ... p − 1 (the witness is the element of canonical value i) on a
// private copy, running the challenger's own observe and sample (field/challenger.h) with the
// Poseidon2 constants in constant memory. The host then checks the witness on the caller's
// challenger, which is left with the witness observed and one sample drawn.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "field/challenger.h"
#include "field/koala_bear.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/cuda/task.h"

namespace vask::gpu::prove {

using field::kb31_t;

// A challenger's state in device memory of a scope.
class DeviceDuplexChallenger {
 public:
  const field::Challenger* data() const { return state_.data(); }

 private:
  friend class DuplexChallenger;
  explicit DeviceDuplexChallenger(DeviceBuffer<field::Challenger> state) : state_(std::move(state)) {}
  DeviceBuffer<field::Challenger> state_;
};

// The host copy staged for the device: the challenger's state, checked to fit its buffers.
class DuplexChallenger {
 public:
  // From a clone of `challenger`. Fatal unless at most 7 inputs (an eighth would have been
  // absorbed) and at most 8 outputs are buffered.
  explicit DuplexChallenger(field::Challenger challenger);

  const field::Challenger& state() const { return state_; }
  // Uploads the state into a new device buffer of the scope; the host copy is consumed.
  Result<DeviceDuplexChallenger, CopyError> to_device_sync(const TaskScope& scope) &&;

 private:
  field::Challenger state_;
};

// Finds a witness for `bits` (0 to 31; more is fatal) on the device and checks it on
// `challenger`, which then has observed the witness and drawn one sample. Every failure is fatal,
// a witness that does not pass the check with "assertion failed: challenger.check_witness(bits,
// witness)". Which passing witness is returned is not fixed.
kb31_t grind_koala_bear_challenger_on_device(field::Challenger& challenger, unsigned bits, const TaskScope& scope);

// The grinding interface of the provers, per challenger type.
template <class C>
struct DeviceGrindingChallenger;
template <>
struct DeviceGrindingChallenger<field::Challenger> {
  static kb31_t grind_device(field::Challenger& challenger, unsigned bits, const TaskScope& scope) {
    return grind_koala_bear_challenger_on_device(challenger, bits, scope);
  }
};

// The grinding kernel: (challenger, witness, bits, candidate count, found flag).
using GrindKernelFn = void (*)(const field::Challenger*, kb31_t*, unsigned, std::uint64_t, std::uint32_t*);
GrindKernelFn grind_kernel();
// Getter.
const void* grind_koala_bear();

}  // namespace vask::gpu::prove
