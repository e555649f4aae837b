// The model bank on the device: transposed weight layers, base input and weight row sums, plus
// the two host copies the real-bank first-layer check reads; or the synthetic model (no path).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "replay/device_buffer.h"
#include "replay/shape.h"

namespace vask::vask_v4_replay {

// int8 value of a bank payload byte: (b - 125) mod 256 as a signed byte.
inline int8_t decode_bank_byte(uint8_t b) { return static_cast<int8_t>(static_cast<uint8_t>(b - 125u)); }

// Owns its device copies: they are freed by `release_device` or, at the latest, when the model
// ends (after waiting for the device either way).
class ProductionModel {
 public:
  explicit ProductionModel(std::string path, const ReplayShape& shape = kProductionShape);
  ProductionModel(const ProductionModel&) = delete;
  ProductionModel& operator=(const ProductionModel&) = delete;
  ~ProductionModel();

  // Allocates the weights first (for both kinds of model), then fills them from the synthetic
  // rule or from the bank file, which must have exactly the shape's bank length.
  void load();
  // Frees the device copies (weights, base input, row sums) after waiting for the device; the
  // host copies stay. Nothing happens when the model is not on the device.
  void release_device();

  bool on_device() const { return weights_.get() != nullptr; }
  bool synthetic() const { return path.empty(); }
  const ReplayShape& shape() const { return shape_; }

  int8_t* weights() const { return weights_.get(); }                   // layer l transposed at l x W^2
  int8_t* base_input() const { return base_input_.get(); }             // R x W, null for the synthetic model
  int32_t* weight_row_sums() const { return weight_row_sums_.get(); }  // l x W + n, null for the synthetic model

  std::string path;
  std::vector<int8_t> host_base_input;   // as read
  std::vector<int8_t> host_first_layer;  // layer 0 in file order (input i, column n at i x W + n)
  uint64_t initial_free_memory = 0;

 private:
  ReplayShape shape_;
  DeviceBuffer<int8_t> weights_;
  DeviceBuffer<int8_t> base_input_;
  DeviceBuffer<int32_t> weight_row_sums_;
};

}  // namespace vask::vask_v4_replay
