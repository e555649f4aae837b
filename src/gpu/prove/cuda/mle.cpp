/*
 * Runs the multilinear operations on a task scope's stream. A point is uploaded, and one kernel
 * launch turns it into its equality table. fixed_at_zero chains these steps: it appends a zero
 * coordinate, uploads the point, builds the table and dots each [m, 2^v] row with it along
 * dimension 1. to_host_vec downloads a device-side copy of the evaluations, not the evaluation
 * tensor itself.
 */
#include "gpu/prove/cuda/mle.h"

#include <bit>

#include <fmt/format.h>

#include "gpu/prove/cuda/launch.h"
#include "gpu/prove/cuda/mle_kernels.h"

namespace vask::gpu::prove {

Result<DevicePoint, CopyError> DevicePoint::from_host(std::span<const kb31_extension_t> point, const TaskScope& scope) {
  auto coordinates = DeviceBuffer<kb31_extension_t>::from_host_slice(point, scope);
  if (!coordinates) return Err{coordinates.error()};
  return DevicePoint(std::move(coordinates).value());
}

DeviceTensor<kb31_extension_t> DevicePoint::partial_lagrange() const {
  const std::uint64_t n = len();
  // The table has 2^n entries, so n of 64 or more would overflow the shift.
  if (n >= 64) fatal("capacity overflow");
  const std::uint64_t entries = std::uint64_t{1} << n;
  const TaskScope& scope = coordinates_.scope();
  auto table = DeviceTensor<kb31_extension_t>::with_sizes(Dimensions{1, entries}, scope);
  // Blocks have 256 threads. n = 10 gives 2^(10−8) = 4 blocks, which is 1024 threads for 1024
  // entries. Any n below 8 has at most 128 entries and gets one block.
  const std::uint64_t blocks = n < 8 ? 1 : std::uint64_t{1} << (n - 8);
  launch_kernel_or_die(PartialLagrangeKernel<kb31_t, kb31_extension_t>::partial_lagrange_kernel(),
                       dim3(launch_dim(blocks), 1, 1), dim3(256, 1, 1), 0, scope, table.data(), coordinates_.data(), n);
  return table;
}

Result<std::vector<kb31_extension_t>, CopyError> DeviceMleEval::to_host_vec() const {
  const std::uint64_t n = evaluations_.total_len();
  const TaskScope& scope = evaluations_.scope();
  auto copy = DeviceBuffer<kb31_extension_t>::with_capacity(n, scope);
  const std::size_t bytes = detail::byte_count(n, sizeof(kb31_extension_t));
  // An empty tensor skips the copy, so the zero-size buffer's placeholder pointer never reaches
  // the runtime.
  if (bytes > 0) {
    auto copied =
        status_to_result(cuda_mem_copy_device_to_device_async(copy.data(), evaluations_.data(), bytes, scope.stream()));
    // A failed device-side copy ends the process. Only the download below can return a CopyError.
    if (!copied) fatal(copied.error().debug());
  }
  copy.set_len(n);
  // The temporary buffer is dropped on return, and its free is queued behind the download on the
  // same stream.
  return copy.to_host();
}

DeviceMle::DeviceMle(DeviceTensor<kb31_extension_t> guts) : guts_(std::move(guts)) {
  const Dimensions& sizes = guts_.sizes();
  if (sizes.size() != 2 || !std::has_single_bit(sizes[1]))
    fatal(fmt::format("multilinear polynomials need sizes [m, 2^v], not {}", sizes.debug()));
  // A second size of 32 gives 5 variables. A second size of zero fails the power-of-two test
  // above.
  num_variables_ = static_cast<std::uint32_t>(std::countr_zero(sizes[1]));
}

DeviceMleEval DeviceMle::fixed_at_zero(std::span<const kb31_extension_t> point) const {
  // Too few coordinates stop in the dot product (the table is shorter than the rows); too many
  // would silently evaluate a table longer than the rows, so they stop here.
  if (point.size() >= num_variables_)
    fatal(fmt::format("fixed_at_zero of polynomials in {} variables takes one coordinate fewer, got {}", num_variables_,
                      point.size()));
  std::vector<kb31_extension_t> at_zero(point.begin(), point.end());
  // With the last coordinate zero, every odd table entry becomes 0. Each even entry 2x becomes the
  // equality value of the v − 1 given coordinates at x.
  at_zero.push_back(kb31_extension_t::zero());
  // at_zero is pageable host memory, so the upload leaves it free to be destroyed when this
  // function returns.
  auto device_point = DevicePoint::from_host(at_zero, guts_.scope());
  if (!device_point) fatal("copying an evaluation point to the device failed: " + device_point.error().debug());
  const DeviceTensor<kb31_extension_t> table = device_point->partial_lagrange();
  return DeviceMleEval(guts_.dot_along_dim(table, 1));
}

}  // namespace vask::gpu::prove
