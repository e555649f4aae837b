#include "replay/selftest.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "replay/backend.h"
#include "replay/cuda_check.h"
#include "replay/device_buffer.h"
#include "replay/drivers.h"
#include "replay/errors.h"
#include "replay/field.h"
#include "replay/files.h"
#include "replay/gemm.h"
#include "replay/kernels.h"
#include "replay/launch.h"
#include "replay/model.h"
#include "replay/output.h"
#include "replay/reference.h"
#include "replay/shape.h"

namespace vask::vask_v4_replay {

void run_small_differential() {
  constexpr ReplayShape shape = kSmallSelfTestShape;
  constexpr uint32_t rows = shape.rows;
  constexpr uint32_t width = shape.width;
  constexpr uint32_t layers = shape.layers;
  constexpr uint64_t values = shape.values_per_item();

  const std::vector<uint32_t> coefficients = make_coefficients(layers);
  DeviceBuffer<int8_t> weights(shape.weight_bytes(), "allocate differential weights");
  DeviceBuffer<int8_t> limbs(shape.limb_bytes_per_item(), "allocate differential limbs");
  DeviceBuffer<int32_t> accumulators(4 * values, "allocate differential accumulators");
  DeviceBuffer<uint32_t> preactivations(layers * values, "allocate differential preactivation trace");
  DeviceBuffer<uint32_t> activations((layers + 1) * values, "allocate differential activation trace");
  DeviceBuffer<uint32_t> device_coefficients(coefficients.size(), "allocate differential coefficients");
  device_coefficients.upload(coefficients.data(), coefficients.size(), "copy differential coefficients");

  launch_kernel(initialize_weights, dim3(64), dim3(256), 0, weights.get(), shape.weight_bytes(), width);
  launch_kernel(initialize_activation, dim3(1), dim3(256), 0, static_cast<const int8_t*>(nullptr), limbs.get(),
                activations.get(), static_cast<const uint32_t*>(device_coefficients.get()), rows, width);
  for (uint32_t l = 0; l < layers; ++l) {
    launch_stacked_limb_gemm(limbs.get(), weights.get() + l * shape.layer_weight_bytes(), accumulators.get(), rows,
                             width);
    launch_kernel(reduce_layer, dim3(1), dim3(256), 0, static_cast<const int32_t*>(accumulators.get()), limbs.get(),
                  preactivations.get() + l * values, activations.get() + (l + 1) * values,
                  static_cast<const uint32_t*>(device_coefficients.get() + (l + 1) * kRecordCoefficients),
                  static_cast<const int32_t*>(nullptr), rows, width);
  }
  cuda_check(cudaDeviceSynchronize(), "run differential replay");
  std::vector<uint32_t> device_pre(preactivations.size());
  std::vector<uint32_t> device_act(activations.size());
  preactivations.download(device_pre.data(), device_pre.size(), "copy differential preactivation trace");
  activations.download(device_act.data(), device_act.size(), "copy differential activation trace");

  const ReferenceReplay ref = reference_replay(rows, width, layers, coefficients);
  for (uint64_t i = 0; i < values; ++i) {
    if (ref.initial_activation[i] != device_act[i]) fail("initial activation differential mismatch");
  }
  for (uint32_t l = 0; l < layers; ++l) {
    for (uint64_t i = 0; i < values; ++i) {
      if (ref.preactivations[l][i] != device_pre[l * values + i]) fail("matrix preactivation differential mismatch");
      if (ref.activations[l][i] != device_act[(l + 1) * values + i]) fail("transition differential mismatch");
    }
  }
  print_out("small_differential=EXACT\n");
}

namespace {

int8_t pattern_a(uint32_t i, uint32_t k) {
  if (i == 0) return -128;
  if (i == 1) return 127;
  return static_cast<int8_t>(static_cast<int32_t>((19 + 73 * i + 29 * k) % 256) - 128);
}

int8_t pattern_b(uint32_t n, uint32_t k) {
  switch (n % 4) {
    case 0: return -128;
    case 1: return 127;
    case 2: return k % 2 == 0 ? int8_t{-128} : int8_t{127};
    default: return static_cast<int8_t>(static_cast<int32_t>((11 + 37 * n + 67 * k) % 256) - 128);
  }
}

}  // namespace

Dp4aDifferentialOperands dp4a_differential_operands(uint32_t m, uint32_t k) {
  Dp4aDifferentialOperands operands{std::vector<int8_t>(uint64_t{m} * k), std::vector<int8_t>(uint64_t{k} * k)};
  for (uint32_t i = 0; i < m; ++i) {
    for (uint32_t j = 0; j < k; ++j) operands.a[uint64_t{i} * k + j] = pattern_a(i, j);
  }
  for (uint32_t n = 0; n < k; ++n) {
    for (uint32_t j = 0; j < k; ++j) operands.b[uint64_t{n} * k + j] = pattern_b(n, j);
  }
  return operands;
}

void run_dp4a_differential() {
  struct Shape {
    uint32_t m;
    uint32_t k;
  };
  for (const Shape shape : {Shape{3, 4}, Shape{7, 36}, Shape{65, 128}, Shape{3, 4'096}}) {
    const uint32_t m = shape.m;
    const uint32_t k = shape.k;
    const auto [a, b] = dp4a_differential_operands(m, k);
    DeviceBuffer<int8_t> device_a(a.size(), "allocate DP4A test activation");
    DeviceBuffer<int8_t> device_b(b.size(), "allocate DP4A test weights");
    DeviceBuffer<int32_t> device_c(uint64_t{m} * k, "allocate DP4A test output");
    device_a.upload(a.data(), a.size(), "copy DP4A test activation");
    device_b.upload(b.data(), b.size(), "copy DP4A test weights");
    launch_dp4a_gemm(device_a.get(), device_b.get(), device_c.get(), m, k);
    std::vector<int32_t> c(device_c.size());
    device_c.download(c.data(), c.size(), "read DP4A test output");
    for (uint32_t i = 0; i < m; ++i) {
      for (uint32_t n = 0; n < k; ++n) {
        int64_t expected = 0;
        for (uint32_t j = 0; j < k; ++j) expected += int64_t{a[uint64_t{i} * k + j]} * b[uint64_t{n} * k + j];
        if (expected < INT32_MIN || expected > INT32_MAX || expected != c[uint64_t{i} * k + n]) {
          fail("signed INT8 DP4A differential mismatch");
        }
      }
    }
  }
  print_out("dp4a_differential=EXACT tails_and_signed_extremes production_k=4096\n");
}

void run_fused_self_check(ProductionModel& model) {
  // The working directory: created exclusively, mode 0700, with an unpredictable suffix, inside
  // the system's temporary directory (failing to find that ends the start-up).
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  std::string outcome = "FAILED";
  std::vector<std::filesystem::path> created;
  std::string directory;
  try {
    std::string pattern = (temporary / "vask-v4-fused-check-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      fail("create fused self-check directory " + pattern + ": " + std::strerror(errno));
    }
    directory = pattern;
    const uint64_t per_item = model.shape().coefficient_file_bytes_per_item();
    std::vector<uint8_t> batch;
    std::vector<uint8_t> lanes;
    for (int lane = 0; lane < 2; ++lane) {
      std::vector<uint8_t> bytes(per_item);
      for (uint64_t j = 0; j < per_item; ++j) bytes[j] = static_cast<uint8_t>(7 - 47 * lane + 131 * j);
      const std::string name = directory + "/lane" + std::to_string(lane);
      created.push_back(name + ".bin");
      {
        OutputFile file(name + ".bin", "create fused self-check coefficients");
        file.write(bytes.data(), bytes.size(), "write fused self-check coefficients");
        file.close();
      }
      batch.insert(batch.end(), bytes.begin(), bytes.end());
      created.push_back(name + "-final-activation.bin");
      run_production_replay(model, name + ".bin", name, false);
      const std::vector<uint8_t> lane_output = read_whole_file(name + "-final-activation.bin");
      lanes.insert(lanes.end(), lane_output.begin(), lane_output.end());
    }
    const std::string batch_name = directory + "/batch";
    created.push_back(batch_name + ".bin");
    {
      OutputFile file(batch_name + ".bin", "create fused self-check coefficients");
      file.write(batch.data(), batch.size(), "write fused self-check coefficients");
      file.close();
    }
    created.push_back(batch_name + "-final-activation.bin");
    run_production_search_batch(model, 2, batch_name + ".bin", batch_name, std::nullopt);
    const std::vector<uint8_t> batch_output = read_whole_file(batch_name + "-final-activation.bin");
    outcome = batch_output == lanes ? "EXACT" : "MISMATCH";
  } catch (const std::exception& error) {
    print_err("fused self-check failed: %s\n", error.what());
    outcome = "FAILED";
  }
  // Remove only what this check created.
  std::error_code ignored;
  for (const auto& path : created) std::filesystem::remove(path, ignored);
  if (!directory.empty()) std::filesystem::remove(directory, ignored);
  if (outcome != "EXACT") backend.fused_config = -1;
  print_out("fused_self_check=%s fused_config=%d\n", outcome.c_str(), backend.fused_config);
}

}  // namespace vask::vask_v4_replay
