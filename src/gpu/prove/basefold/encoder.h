// The Reed-Solomon encoder: every column of 2^k values, read as the coefficients of a polynomial
// P, becomes its 2^(k+b) evaluations on the subgroup of that order, in bit-reversed order
// (positions 2t and 2t + 1 hold P(y) and P(−y)); see basefold/ntt.h.
#pragma once

#include <cstdint>

#include "field/koala_bear.h"
#include "gpu/prove/cuda/tensor.h"

namespace vask::gpu::prove {

// Encodes the m columns of `input` ([m, 2^k], column c contiguous) into `output` ([m, 2^(k+b)],
// b = log_blowup), queued on the input's scope stream. The input is left unchanged and must not
// overlap the output. Every failure is fatal: unequal column counts ("dimension mismatch along
// the first dimension"), a tensor without exactly two dimensions, a height that is 0 or not a
// power of two, heights whose log2 differ by other than b, k + b above 24, and a failed launch
// (the CudaError's debug form).
void encode_batch(std::uint32_t log_blowup, const DeviceTensorView<kb31_t>& input, DeviceTensor<kb31_t>& output);

}  // namespace vask::gpu::prove
