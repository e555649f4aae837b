/*
 * Checks that the fused layer launcher reproduces, bit for bit, the unfused path of a stacked limb
 * GEMM followed by the batch reduction. It also checks how the launcher reports availability and
 * rejects unknown configuration numbers. The shared helper uploads two transposed layers and their
 * weight sums from a generated bank. For each batch size it computes the unfused final values and
 * next limbs once. It then replays configurations 0 to 7 from the same initial limbs, passing
 * layers between two ping-pong buffers.
 */
#include "replay/fused.h"

#include <gtest/gtest.h>

#include <functional>

#include "bank_fixture.h"
#include "device_test_util.h"
#include "replay/errors.h"
#include "replay/gemm.h"
#include "replay/kernels.h"
#include "replay/launch.h"

namespace vask::vask_v4_replay {
namespace {

using testing::ReplayDeviceTest;
using testing::to_device;
using testing::to_host;

class ReplayFused : public ReplayDeviceTest {};

// Every fused configuration reproduces the unfused product and batch reduction bit for bit:
// final activations and next limbs, for the given batches over two layers (the second one reads
// the limbs the first one wrote) of a generated bank at shape `s`.
void expect_every_configuration_equals_unfused(const ReplayShape& s, std::initializer_list<uint32_t> batches) {
  constexpr uint32_t layers = 2;
  const testing::GeneratedBank bank = testing::generate_bank(s, 808, /*extremes=*/true);
  std::vector<int8_t> transposed;
  // Layers are concatenated in order so that layer l starts at l * layer_weight_bytes(), the same
  // offset both paths use below.
  for (uint32_t l = 0; l < layers; ++l) {
    const std::vector<int8_t> t = bank.transposed_layer(l);
    transposed.insert(transposed.end(), t.begin(), t.end());
  }
  const std::vector<int32_t> all_sums = bank.weight_sums();
  DeviceBuffer<int8_t> weights = to_device(transposed);
  // Only the sums of the layers used here are uploaded; layer l's sums start at l * s.width.
  DeviceBuffer<int32_t> sums = to_device(std::vector<int32_t>(all_sums.begin(), all_sums.begin() + layers * s.width));
  DeviceBuffer<int8_t> base = to_device(bank.base_input);
  const uint64_t per = s.values_per_item();

  for (uint32_t batch : batches) {
    DeviceBuffer<uint32_t> records = to_device(testing::generate_coefficients(s, batch, 100 + batch));
    // One 256-thread block per 256 values across the whole batch.
    const uint32_t blocks = static_cast<uint32_t>(batch * per / 256);
    DeviceBuffer<int8_t> initial(batch * s.limb_bytes_per_item(), "initial");
    // No value output is requested; only the limbs are kept, copied to the host so every
    // configuration and the unfused path start from identical limbs.
    launch_kernel(initialize_activation_batch, dim3(blocks), dim3(256), 0, static_cast<const int8_t*>(base.get()),
                  initial.get(), static_cast<uint32_t*>(nullptr), static_cast<const uint32_t*>(records.get()), s.rows,
                  s.width, batch);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int8_t> initial_limbs = to_host(initial);

    DeviceBuffer<int8_t> limbs = to_device(initial_limbs);
    // Four int32 accumulators per value, one for each limb row.
    DeviceBuffer<int32_t> accumulators(batch * 4 * per, "accumulators");
    DeviceBuffer<uint32_t> unfused_final(batch * per, "unfused");
    // The unfused path reduces in place into `limbs`, so the second layer reads what the first
    // wrote; only the last layer stores final values.
    for (uint32_t l = 0; l < layers; ++l) {
      launch_stacked_limb_gemm(limbs.get(), weights.get() + l * s.layer_weight_bytes(), accumulators.get(),
                               s.rows * batch, s.width);
      launch_kernel(reduce_layer_batch, dim3(blocks), dim3(256), 0, static_cast<const int32_t*>(accumulators.get()),
                    limbs.get(), static_cast<uint32_t*>(nullptr), l + 1 == layers ? unfused_final.get() : nullptr,
                    static_cast<const uint32_t*>(records.get()), static_cast<const int32_t*>(sums.get() + l * s.width),
                    l, s.rows, s.width, batch);
    }
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<uint32_t> want_final = to_host(unfused_final);
    const std::vector<int8_t> want_limbs = to_host(limbs);

    for (int32_t config = 0; config < 8; ++config) {
      DeviceBuffer<int8_t> a = to_device(initial_limbs);
      DeviceBuffer<int8_t> b(a.size(), "b");
      // Prefilled with all ones so a configuration that skips a final value fails the comparison
      // instead of matching stale zeros.
      DeviceBuffer<uint32_t> final_values = to_device(std::vector<uint32_t>(batch * per, 0xFFFFFFFFu));
      for (uint32_t l = 0; l < layers; ++l) {
        // Even layers read `a` and write `b`, odd layers the reverse; with two layers the last
        // limbs land back in `a`, which is why `a` is compared below.
        const bool even = l % 2 == 0;
        const fused::LayerArgs args{even ? a.get() : b.get(),
                                    weights.get() + l * s.layer_weight_bytes(),
                                    even ? b.get() : a.get(),
                                    l + 1 == layers ? final_values.get() : nullptr,
                                    sums.get() + l * s.width,
                                    records.get(),
                                    l,
                                    4 * s.rows * batch,
                                    s.rows,
                                    s.width};
        fused::launch_fused_layer(config, args);
      }
      ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "configuration " << config;
      EXPECT_EQ(to_host(final_values), want_final) << "configuration " << config << " batch " << batch;
      EXPECT_EQ(to_host(a), want_limbs) << "configuration " << config << " batch " << batch;
    }
  }
}

TEST_F(ReplayFused, EveryConfigurationEqualsTheUnfusedLayers) {
  // Batch sizes include 1 and odd counts, so partial and uneven batches are covered.
  expect_every_configuration_equals_unfused(kCiShape, {1u, 2u, 3u, 5u});
}

// At width 256 the k-loop takes four steps, so the three-stage configurations end a layer in
// stage 0, where the epilogue keeps its scratch: only here does the end-of-step barrier order
// the last tile loads before the epilogue's stores (the race check reports its absence).
TEST_F(ReplayFused, EveryConfigurationEqualsTheUnfusedLayersOverFourSteps) {
  expect_every_configuration_equals_unfused(ReplayShape{32, 256, 384, 64}, {1u, 3u});
}

TEST_F(ReplayFused, AvailabilityAndUnknownConfigurations) {
  // Real properties of device 0 are expected to pass; then only the major version or one failed
  // attribute query is changed.
  cudaDeviceProp properties{};
  ASSERT_EQ(cudaGetDeviceProperties(&properties, 0), cudaSuccess);
  EXPECT_TRUE(fused::fused_available(properties));  // 8.6 with native code
  properties.major = 7;
  EXPECT_FALSE(fused::fused_available(properties));
  properties.major = 8;
  ::vask::hostemu::inject_fault("cudaFuncGetAttributes", 1, cudaErrorInvalidDeviceFunction);
  EXPECT_FALSE(fused::fused_available(properties));  // a failed query is a no, not an error
  // The failed query must not leave a sticky CUDA error behind for later calls.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  // Default arguments suffice because an unknown configuration must throw before any pointer is
  // used; reaching ADD_FAILURE means it launched.
  const fused::LayerArgs args{};
  for (int32_t config : {-1, 8, 9}) {
    try {
      fused::launch_fused_layer(config, args);
      ADD_FAILURE() << config;
    } catch (const ReplayError& e) {
      EXPECT_STREQ(e.what(), "unknown fused layer configuration");
    }
  }
}

}  // namespace
}  // namespace vask::vask_v4_replay
