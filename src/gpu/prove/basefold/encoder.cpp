/*
 * Checks that a batch of input columns and its output tensor have compatible shapes, then queues
 * one coset DFT over all columns on the input's stream. Any mismatch or failed launch ends the
 * process through fatal.
 */
#include "gpu/prove/basefold/encoder.h"

#include <bit>
#include <string_view>

#include <fmt/format.h>

#include "common/error.h"
#include "gpu/prove/basefold/ntt.h"
#include "gpu/prove/cuda/error.h"
#include "gpu/prove/cuda/runtime.h"

namespace vask::gpu::prove {
namespace {

// Aborts and prints both values when they differ; the caller's label names the quantity that
// failed.
void check_eq(std::string_view what, std::int64_t left, std::int64_t right) {
  if (left != right)
    fatal(fmt::format("assertion `left == right` failed: {}\n  left: {}\n right: {}", what, left, right));
}

// log2 of a height, which must be a power of two: the transform strides columns by 2^log2.
std::uint32_t log2_height(std::string_view which, std::uint64_t height) {
  if (height == 0) fatal(fmt::format("assertion failed: the {} height is not 0", which));
  if (!std::has_single_bit(height))
    fatal(fmt::format("assertion failed: the {} height {} is a power of two", which, height));
  // For a power of two, bit_width − 1 is its exponent: 1024 has bit width 11, so its log2 is 10.
  return static_cast<std::uint32_t>(std::bit_width(height) - 1);
}

}  // namespace

void encode_batch(std::uint32_t log_blowup, const DeviceTensorView<kb31_t>& input, DeviceTensor<kb31_t>& output) {
  // 3^(−1): the transform multiplies coefficient i by (3·shift)^i, so this shift leaves them as
  // they are.
  const kb31_t shift = kb31_t::from_canonical(KB31_GENERATOR).inverse();

  // Emptiness is checked first so that sizes[0] below is in range; the rank-2 checks come only
  // after the column counts are compared.
  if (input.sizes.size() == 0 || output.sizes().size() == 0)
    fatal("assertion failed: the input and the output have at least one dimension");
  if (input.sizes[0] != output.sizes()[0]) fatal("dimension mismatch along the first dimension");
  check_eq("input dimensions", std::int64_t{input.sizes.size()}, 2);
  check_eq("output dimensions", std::int64_t{output.sizes().size()}, 2);
  const std::uint32_t log_in = log2_height("input", input.sizes[1]);
  const std::uint32_t log_out = log2_height("output", output.sizes()[1]);
  // The difference is signed, so an output shorter than the input gives a negative value rather
  // than wrapping. For example, input 2^10, output 2^12 and log_blowup 2 pass.
  check_eq("log2 of the output height minus log2 of the input height", std::int64_t{log_out} - log_in, log_blowup);
  if (input.sizes[0] > UINT32_MAX)
    fatal(fmt::format("{} columns do not fit the transform's 32-bit count", input.sizes[0]));

  // The returned status string is compared with the success value; any other status becomes a
  // CudaError whose debug form is printed.
  const char* status = batch_coset_dft(output.data(), input.data, log_in, log_blowup, shift,
                                       static_cast<std::uint32_t>(input.sizes[0]), true, input.scope->stream());
  if (status != CUDA_SUCCESS_CSL) fatal(CudaError::from_status(status).debug());
}

}  // namespace vask::gpu::prove
