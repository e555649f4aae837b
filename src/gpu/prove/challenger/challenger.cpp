#include "gpu/prove/challenger/challenger.h"

#include <algorithm>

#include <fmt/format.h>

#include "gpu/prove/cuda/launch.h"

namespace vask::gpu::prove {

DuplexChallenger::DuplexChallenger(field::Challenger challenger) : state_(challenger) {
  if (state_.input_len >= field::CHALLENGER_RATE) fatal("assertion failed: input_len < CHALLENGER_RATE");
  if (state_.output_len > field::CHALLENGER_RATE) fatal("assertion failed: output_len <= CHALLENGER_RATE");
}

Result<DeviceDuplexChallenger, CopyError> DuplexChallenger::to_device_sync(const TaskScope& scope) && {
  auto state = DeviceBuffer<field::Challenger>::from_host_slice(std::span(&state_, 1), scope);
  if (!state) return Err{state.error()};
  return DeviceDuplexChallenger(std::move(state).value());
}

kb31_t grind_koala_bear_challenger_on_device(field::Challenger& challenger, unsigned bits, const TaskScope& scope) {
  // The kernel tests the low bits through a 32-bit mask; the system grinds 2 to 16 bits.
  if (bits > 31) fatal(fmt::format("grinding for {} bits: at most 31 can be tested", bits));
  DuplexChallenger copy(challenger);

  // The witness is zeroed too, so that a search that finds nothing hands the check a defined
  // value, which it refuses.
  auto witness = DeviceBuffer<kb31_t>::zeroed(1, scope);
  auto found = DeviceBuffer<std::uint32_t>::zeroed(1, scope);
  auto device = std::move(copy).to_device_sync(scope);
  if (!device) fatal("copying the challenger to the device failed: " + device.error().debug());

  // 512 blocks of 512 threads up to 25 bits, 2^(bits − 16) blocks from 26 bits on.
  const std::uint64_t blocks = std::max<std::uint64_t>(std::uint64_t{1} << (bits >= 16 ? bits - 16 : 0), 512);
  launch_kernel_or_die(grind_kernel(), dim3(launch_dim(blocks), 1, 1), dim3(512, 1, 1), 0, scope, device->data(),
                       witness.data(), bits, std::uint64_t{field::KB31_MODULUS}, found.data());

  // The download into pageable memory returns once the kernel has finished.
  auto downloaded = witness.to_host();
  if (!downloaded || downloaded->empty()) fatal("downloading the grinding witness failed");
  const kb31_t result = downloaded->front();
  if (!challenger.check_witness(bits, result)) fatal("assertion failed: challenger.check_witness(bits, witness)");
  return result;
}

}  // namespace vask::gpu::prove
