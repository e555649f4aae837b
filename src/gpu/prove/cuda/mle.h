// Multilinear polynomials on the device, as tables of their values on the Boolean hypercube.
//
// Table order: entry j of a table in v variables belongs to (b_0, ..., b_{v−1}) with
// j = Σ_k b_k·2^(v−1−k), so coordinate 0 is the most significant index bit and entries 2x and
// 2x + 1 differ only in the last variable.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "field/extension.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/cuda/task.h"
#include "gpu/prove/cuda/tensor.h"

namespace vask::gpu::prove {

// An evaluation point in device memory, coordinates in order.
class DevicePoint {
 public:
  static Result<DevicePoint, CopyError> from_host(std::span<const kb31_extension_t> point, const TaskScope& scope);

  std::uint64_t len() const { return coordinates_.len(); }
  const DeviceBuffer<kb31_extension_t>& coordinates() const { return coordinates_; }

  // The equality table of the point: sizes [1, 2^n], entry j = Π_k (b_k ? z_k : 1 − z_k).
  DeviceTensor<kb31_extension_t> partial_lagrange() const;

 private:
  explicit DevicePoint(DeviceBuffer<kb31_extension_t> coordinates) : coordinates_(std::move(coordinates)) {}
  DeviceBuffer<kb31_extension_t> coordinates_;
};

// Evaluations of several polynomials, in polynomial order.
class DeviceMleEval {
 public:
  explicit DeviceMleEval(DeviceTensor<kb31_extension_t> evaluations) : evaluations_(std::move(evaluations)) {}

  const DeviceTensor<kb31_extension_t>& evaluations() const { return evaluations_; }
  // The evaluations on the host (through a device copy, so these stay valid), or the copy error
  // of the download.
  Result<std::vector<kb31_extension_t>, CopyError> to_host_vec() const;

 private:
  DeviceTensor<kb31_extension_t> evaluations_;
};

// m polynomials in v variables: a device tensor of sizes [m, 2^v], row r holding polynomial r.
class DeviceMle {
 public:
  // Fatal unless the tensor has two dimensions, the second a power of two.
  explicit DeviceMle(DeviceTensor<kb31_extension_t> guts);

  const DeviceTensor<kb31_extension_t>& guts() const { return guts_; }
  std::uint32_t num_variables() const { return num_variables_; }

  // The polynomials at (z_0, ..., z_{v−2}, 0), given exactly v − 1 coordinates (fatal
  // otherwise: too few stop in the dot product, too many here). Only even entries contribute.
  DeviceMleEval fixed_at_zero(std::span<const kb31_extension_t> point) const;

 private:
  DeviceTensor<kb31_extension_t> guts_;
  std::uint32_t num_variables_;
};

}  // namespace vask::gpu::prove
