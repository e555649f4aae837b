/*
 * Exercises the individual replay kernels against host-side reference code. It covers the
 * three-layer synthetic self-test replay, the transpose and weight-row-sum kernels, and the
 * initial activation from a base input. It also covers reduction edge cases, DP4A bounds on a
 * partial tile, conversion to Montgomery form and a full batch replay of a generated bank. Each
 * test launches, synchronizes, copies back with to_host and compares against values rebuilt on the
 * host from the same field helpers (canonicalize_signed, add_canonical, coordinate_mask,
 * cube_field, centered_limb).
 */
#include "replay/kernels.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "bank_fixture.h"
#include "device_test_util.h"
#include "replay/field.h"
#include "replay/gemm.h"
#include "replay/launch.h"
#include "replay/reference.h"
#include "replay/selftest.h"
#include "replay/shape.h"

namespace vask::vask_v4_replay {
namespace {

using testing::ReplayDeviceTest;
using testing::to_device;
using testing::to_host;

constexpr uint32_t P = kModulus;

class ReplayKernels : public ReplayDeviceTest {};

// The start-up miniature replay through the kernels (synthetic model, 2 x 128, 3 layers) equals
// the host reference everywhere and reproduces the known values.
TEST_F(ReplayKernels, SyntheticReplayMatchesHostReference) {
  constexpr ReplayShape s = kSmallSelfTestShape;
  const uint64_t per = s.values_per_item();
  // Record 0 feeds initialization and layer l reads record l + 1, each record being 20 words, as
  // the offsets below show.
  const std::vector<uint32_t> coefficients = make_coefficients(s.layers);
  DeviceBuffer<int8_t> weights(s.weight_bytes(), "weights");
  DeviceBuffer<int8_t> limbs(s.limb_bytes_per_item(), "limbs");
  DeviceBuffer<int32_t> accumulators(4 * per, "accumulators");
  DeviceBuffer<uint32_t> pre(s.layers * per, "pre");
  // Slice 0 holds the initial activation and slice l + 1 the output of layer l.
  DeviceBuffer<uint32_t> act((s.layers + 1) * per, "act");
  DeviceBuffer<uint32_t> records = to_device(coefficients);
  launch_kernel(initialize_weights, dim3(64), dim3(256), 0, weights.get(), s.weight_bytes(), s.width);
  // A null base pointer selects the synthetic input instead of a base byte array.
  launch_kernel(initialize_activation, dim3(1), dim3(256), 0, static_cast<const int8_t*>(nullptr), limbs.get(),
                act.get(), static_cast<const uint32_t*>(records.get()), s.rows, s.width);
  // Each layer's reduction overwrites `limbs`, which the next layer's GEMM then reads; no weight
  // sums are passed here.
  for (uint32_t l = 0; l < s.layers; ++l) {
    launch_stacked_limb_gemm(limbs.get(), weights.get() + l * s.layer_weight_bytes(), accumulators.get(), s.rows,
                             s.width);
    launch_kernel(reduce_layer, dim3(1), dim3(256), 0, static_cast<const int32_t*>(accumulators.get()), limbs.get(),
                  pre.get() + l * per, act.get() + (l + 1) * per,
                  static_cast<const uint32_t*>(records.get() + (l + 1) * 20), static_cast<const int32_t*>(nullptr),
                  s.rows, s.width);
  }
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<uint32_t> device_pre = to_host(pre);
  const std::vector<uint32_t> device_act = to_host(act);
  const std::vector<int8_t> device_weights = to_host(weights);

  // Pinned values: the initial activation at row 0 and at row 1 column 127, the first
  // preactivation, and the last layer's output at row 1 column 127.
  EXPECT_EQ(device_act[0], 1'637'494'101u);
  EXPECT_EQ(device_act[1 * 128 + 127], 1'339'264'992u);
  EXPECT_EQ(device_pre[0], 245'036'652u);
  EXPECT_EQ(device_act[3 * per + 1 * 128 + 127], 1'698'929'485u);

  // The host reference must match every slice, and the device-generated weights must equal the
  // synthetic transposed layers.
  const ReferenceReplay ref = reference_replay(s.rows, s.width, s.layers, coefficients);
  EXPECT_EQ(std::vector<uint32_t>(device_act.begin(), device_act.begin() + per), ref.initial_activation);
  for (uint32_t l = 0; l < s.layers; ++l) {
    EXPECT_EQ(std::vector<uint32_t>(device_pre.begin() + l * per, device_pre.begin() + (l + 1) * per),
              ref.preactivations[l]);
    EXPECT_EQ(std::vector<uint32_t>(device_act.begin() + (l + 1) * per, device_act.begin() + (l + 2) * per),
              ref.activations[l]);
    EXPECT_EQ(std::vector<int8_t>(device_weights.begin() + l * s.layer_weight_bytes(),
                                  device_weights.begin() + (l + 1) * s.layer_weight_bytes()),
              synthetic_transposed_layer(l, s.width));
  }
}

TEST_F(ReplayKernels, SmallDifferentialPasses) {
  ::testing::internal::CaptureStdout();
  run_small_differential();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "small_differential=EXACT\n");
}

TEST_F(ReplayKernels, TransposeAndWeightSums) {
  // At n = 70 there are (70 + 31) / 32 = 3 tiles per side and the last covers only columns 64..69,
  // exercising edge bounds.
  for (uint32_t n : {32u, 70u, 128u}) {  // whole tiles and partial edge tiles
    std::vector<int8_t> input(uint64_t{n} * n);
    for (uint64_t i = 0; i < input.size(); ++i) input[i] = static_cast<int8_t>((i * 37 + 11) % 256 - 128);
    DeviceBuffer<int8_t> a = to_device(input);
    DeviceBuffer<int8_t> b(input.size(), "b");
    DeviceBuffer<int8_t> c(input.size(), "c");
    const uint32_t tiles = (n + 31) / 32;
    // One 32 x 8 block per 32 x 32 tile; transposing twice must restore the input.
    launch_kernel(transpose_square_layer, dim3(tiles, tiles), dim3(32, 8), 0, static_cast<const int8_t*>(a.get()),
                  b.get(), n);
    launch_kernel(transpose_square_layer, dim3(tiles, tiles), dim3(32, 8), 0, static_cast<const int8_t*>(b.get()),
                  c.get(), n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int8_t> once = to_host(b);
    for (uint32_t r = 0; r < n; ++r) {
      // Input element (r, col) must sit at (col, r) after one transpose.
      for (uint32_t col = 0; col < n; ++col) ASSERT_EQ(once[uint64_t{col} * n + r], input[uint64_t{r} * n + col]);
    }
    EXPECT_EQ(to_host(c), input) << n;

    // Row sums over the transposed rows = column sums of the input.
    DeviceBuffer<int32_t> sums(n, "sums");
    // Passes one layer of n rows, so the sums of the transposed rows equal the input's column
    // sums.
    launch_kernel(calculate_weight_row_sums, dim3((n + 255) / 256), dim3(256), 0, static_cast<const int8_t*>(b.get()),
                  sums.get(), 1u, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int32_t> device_sums = to_host(sums);
    for (uint32_t col = 0; col < n; ++col) {
      int32_t want = 0;
      for (uint32_t r = 0; r < n; ++r) want += input[uint64_t{r} * n + col];
      ASSERT_EQ(device_sums[col], want);
    }
  }
}

TEST_F(ReplayKernels, InitialActivationFromBaseInput) {
  // A base byte of -125 enters as p - 125; limbs and value agree.
  const uint32_t rows = 2;
  const uint32_t width = 16;
  // Most bytes are 3, with -125 and -128 placed to check that negative bytes are canonicalized.
  std::vector<int8_t> base(rows * width, 3);
  base[5] = -125;
  base[16 + 7] = -128;
  const std::vector<uint32_t> record = make_coefficients(0);
  DeviceBuffer<int8_t> device_base = to_device(base);
  DeviceBuffer<int8_t> limbs(4 * rows * width, "limbs");
  DeviceBuffer<uint32_t> act(rows * width, "act");
  DeviceBuffer<uint32_t> records = to_device(record);
  launch_kernel(initialize_activation, dim3(1), dim3(256), 0, static_cast<const int8_t*>(device_base.get()),
                limbs.get(), act.get(), static_cast<const uint32_t*>(records.get()), rows, width);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<uint32_t> values = to_host(act);
  const std::vector<int8_t> device_limbs = to_host(limbs);
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      // Expected value: canonical base byte plus the coordinate mask, cubed in the field.
      const uint32_t want = cube_field(
          add_canonical(canonicalize_signed(base[r * width + c]), coordinate_mask(record.data(), r, c, 1, 4)));
      ASSERT_EQ(values[r * width + c], want);
      // Limb k of row r is stored at row 4r + k of the limb buffer.
      for (uint32_t k = 0; k < 4; ++k) ASSERT_EQ(device_limbs[(4 * r + k) * width + c], centered_limb(want, k));
    }
  }
  EXPECT_EQ(canonicalize_signed(base[5]), P - 125);
}

// Reduction edge cases: all-zero accumulators without weight sums use the column term -W/2; the
// limb buffer may double as the next-limb buffer; the batch form writes limbs even when it
// stores no values.
TEST_F(ReplayKernels, ReductionEdgeCases) {
  const uint32_t rows = 2;
  const uint32_t width = 128;
  const uint64_t per = rows * width;
  const std::vector<uint32_t> record = make_coefficients(0);
  DeviceBuffer<uint32_t> records = to_device(record);
  DeviceBuffer<int32_t> zeros = to_device(std::vector<int32_t>(4 * per, 0));
  DeviceBuffer<int8_t> limbs(4 * per, "limbs");
  DeviceBuffer<uint32_t> pre(per, "pre");
  DeviceBuffer<uint32_t> act(per, "act");
  launch_kernel(reduce_layer, dim3(1), dim3(256), 0, static_cast<const int32_t*>(zeros.get()), limbs.get(), pre.get(),
                act.get(), static_cast<const uint32_t*>(records.get()), static_cast<const int32_t*>(nullptr), rows,
                width);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<uint32_t> device_pre = to_host(pre);
  // Width 128 makes the column term -64 x kLimbOffset, canonicalized into the field.
  const uint32_t base_term = canonicalize_signed(-64 * kLimbOffset);
  // With zero accumulators the preactivation is just that term plus the mask, which at (0, 0)
  // reduces to record[0] mod P.
  EXPECT_EQ(device_pre[0], add_canonical(base_term, record[0] % P));
  EXPECT_EQ(device_pre[per - 1], add_canonical(base_term, coordinate_mask(record.data(), 1, 127, 1, 7)));

  // Same buffer for the limbs read by the product and the next limbs.
  std::vector<int32_t> accumulators(4 * per);
  // Deterministic accumulators spread over -100,000..100,000, both signs.
  for (uint64_t i = 0; i < accumulators.size(); ++i)
    accumulators[i] = static_cast<int32_t>(i * 7919 % 200'001) - 100'000;
  std::vector<int32_t> sums(width);
  for (uint32_t n = 0; n < width; ++n) sums[n] = static_cast<int32_t>(n * 31) - 2'000;
  DeviceBuffer<int32_t> device_acc = to_device(accumulators);
  DeviceBuffer<int32_t> device_sums = to_device(sums);
  std::vector<int8_t> start(4 * per);
  for (uint64_t i = 0; i < start.size(); ++i) start[i] = static_cast<int8_t>(i % 251);
  DeviceBuffer<int8_t> shared = to_device(start);
  DeviceBuffer<int8_t> separate = to_device(start);
  DeviceBuffer<int8_t> next(4 * per, "next");
  DeviceBuffer<uint32_t> pre2(per, "pre2");
  DeviceBuffer<uint32_t> act2(per, "act2");
  // The same reduction is written into a prefilled buffer and into a fresh one; equal outputs show
  // the result does not depend on what the limb buffer held.
  launch_kernel(reduce_layer, dim3(1), dim3(256), 0, static_cast<const int32_t*>(device_acc.get()), shared.get(),
                pre.get(), act.get(), static_cast<const uint32_t*>(records.get()),
                static_cast<const int32_t*>(device_sums.get()), rows, width);
  launch_kernel(reduce_layer, dim3(1), dim3(256), 0, static_cast<const int32_t*>(device_acc.get()), next.get(),
                pre2.get(), act2.get(), static_cast<const uint32_t*>(records.get()),
                static_cast<const int32_t*>(device_sums.get()), rows, width);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(to_host(shared), to_host(next));
  EXPECT_EQ(to_host(pre), to_host(pre2));
  EXPECT_EQ(to_host(act), to_host(act2));
  const std::vector<uint32_t> values = to_host(act2);
  // Row 1's four limb accumulators sit at stacked rows 4..7, so column 5 reads indices 4w + 5
  // through 7w + 5.
  const uint64_t e = 1 * width + 5;  // row 1, column 5
  const int64_t total = combine_limb_products(accumulators[4 * width + 5], accumulators[5 * width + 5],
                                              accumulators[6 * width + 5], accumulators[7 * width + 5], sums[5]);
  EXPECT_EQ(values[e],
            cube_field(add_canonical(canonicalize_signed(total), coordinate_mask(record.data(), 1, 5, 1, 7))));

  // Batch reduction with no value outputs still writes every item's limbs.
  const uint32_t batch = 2;
  // 769 yields 770 records, 385 per item, as the record offset below assumes.
  const std::vector<uint32_t> batch_records = make_coefficients(384 * batch + batch - 1);  // 2 x 385 records
  DeviceBuffer<uint32_t> device_batch_records = to_device(batch_records);
  DeviceBuffer<int32_t> batch_acc = to_device(std::vector<int32_t>(4 * per * batch, 1));
  DeviceBuffer<int8_t> batch_limbs = to_device(std::vector<int8_t>(4 * per * batch, 0x55));
  // Layer index 7 with both value outputs null; limbs start as 0x55 so unwritten limbs show up as
  // mismatches.
  launch_kernel(reduce_layer_batch, dim3(2), dim3(256), 0, static_cast<const int32_t*>(batch_acc.get()),
                batch_limbs.get(), static_cast<uint32_t*>(nullptr), static_cast<uint32_t*>(nullptr),
                static_cast<const uint32_t*>(device_batch_records.get()),
                static_cast<const int32_t*>(device_sums.get()), 7u, rows, width, batch);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int8_t> written = to_host(batch_limbs);
  for (uint32_t item = 0; item < batch; ++item) {
    const uint32_t r = 1;
    const uint32_t n = 9;
    const int64_t t = combine_limb_products(1, 1, 1, 1, sums[n]);
    // Item's record for layer 7 is record item x 385 + 8; for item 1 that starts at word (385 + 8)
    // x 20 = 7,860.
    const uint32_t* rec = batch_records.data() + (item * 385 + 7 + 1) * 20;
    const uint32_t want = cube_field(add_canonical(canonicalize_signed(t), coordinate_mask(rec, r, n, 1, 7)));
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(written[(4 * (item * rows + r) + k) * width + n], centered_limb(want, k)) << item;
    }
  }
}

// The (3, 4) shape of the dot-product self-test: one partial tile, exactly 12 outputs written.
TEST_F(ReplayKernels, Dp4aPartialTileWritesExactlyItsOutputs) {
  // Same operands as the dot-product self-test's (3, 4) case.
  const std::vector<int8_t> a = {-128, -128, -128, -128, 127, 127, 127, 127, 37, 66, 95, 124};
  const std::vector<int8_t> b = {-128, -128, -128, -128, 127, 127, 127, 127, -128, 127, -128, 127, -6, 61, -128, -61};
  DeviceBuffer<int8_t> device_a = to_device(a);
  DeviceBuffer<int8_t> device_b = to_device(b);
  // 64 sentinel words with the output placed at offset 16, so any write outside words 16..27 is
  // caught.
  DeviceBuffer<int32_t> c = to_device(std::vector<int32_t>(64, 0x5A5A5A5A));
  launch_dp4a_gemm(device_a.get(), device_b.get(), c.get() + 16, 3, 4);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<int32_t> out = to_host(c);
  // For example, row 0 of A (four -128) against B row 0 gives 4 x 16,384 = 65,536. Against B row 2
  // (-128, 127, -128, 127) it gives -128 x -2 = 256.
  const int32_t want[12] = {65'536, -65'024, 256,     17'152, -65'024, 64'516,
                            -254,   -17'018, -41'216, 40'894, 7'234,   -15'920};
  for (int i = 0; i < 64; ++i) {
    if (i >= 16 && i < 28) {
      EXPECT_EQ(out[i], want[i - 16]) << i;
    } else {
      EXPECT_EQ(out[i], 0x5A5A5A5A) << "written outside the 3 x 4 output at " << i;
    }
  }
}

TEST_F(ReplayKernels, CanonicalToMontgomery) {
  // Includes 0, 1 and P - 1 to check both ends of the canonical range.
  std::vector<uint32_t> values = {0, 1, P - 1, 2, 12345678};
  DeviceBuffer<uint32_t> device = to_device(values);
  launch_kernel(canonical_to_montgomery, dim3(1), dim3(256), 0, device.get(), uint64_t{values.size()});
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const std::vector<uint32_t> out = to_host(device);
  EXPECT_EQ(out[0], 0u);
  // Each output is its input times the image of 1 modulo P. So P - 1 maps to P minus that image,
  // and 2 maps to twice it.
  EXPECT_EQ(out[1], 33'554'430u);
  EXPECT_EQ(out[2], P - 33'554'430u);
  EXPECT_EQ(out[3], 2 * 33'554'430u);
  EXPECT_EQ(out[4], static_cast<uint32_t>(uint64_t{12345678} * 33'554'430u % P));
}

// Batch kernels at the CI shape: a generated bank uploaded directly, transposed and summed by the
// kernels, three items replayed through every layer, equal to the bank-form reference.
TEST_F(ReplayKernels, BatchReplayMatchesBankReference) {
  constexpr ReplayShape s = kCiShape;
  constexpr uint32_t items = 3;
  const uint64_t per = s.values_per_item();
  const testing::GeneratedBank bank = testing::generate_bank(s, 2024, /*extremes=*/true);
  const std::vector<uint32_t> coefficients = testing::generate_coefficients(s, items, 99);

  DeviceBuffer<int8_t> file_layers = to_device(bank.layers);
  DeviceBuffer<int8_t> weights(s.weight_bytes(), "weights");
  // The CI width is a whole number of 32-wide tiles, so no partial tiles occur here.
  const uint32_t tiles = s.width / 32;
  for (uint32_t l = 0; l < s.layers; ++l) {
    launch_kernel(transpose_square_layer, dim3(tiles, tiles), dim3(32, 8), 0,
                  static_cast<const int8_t*>(file_layers.get() + l * s.layer_weight_bytes()),
                  weights.get() + l * s.layer_weight_bytes(), s.width);
  }
  DeviceBuffer<int32_t> sums(s.weight_sum_count(), "sums");
  // One thread per weight sum across all layers.
  launch_kernel(calculate_weight_row_sums, dim3(static_cast<uint32_t>(s.weight_sum_count() / 256)), dim3(256), 0,
                static_cast<const int8_t*>(weights.get()), sums.get(), s.layers, s.width);
  DeviceBuffer<int8_t> base = to_device(bank.base_input);
  DeviceBuffer<uint32_t> records = to_device(coefficients);
  DeviceBuffer<int8_t> limbs(items * s.limb_bytes_per_item(), "limbs");
  DeviceBuffer<int32_t> accumulators(items * 4 * per, "accumulators");
  DeviceBuffer<uint32_t> initial(items * per, "initial");
  DeviceBuffer<uint32_t> final_values(items * per, "final");
  const uint32_t blocks = static_cast<uint32_t>(items * per / 256);
  // This time the initial values are stored too, so they can be checked against the reference.
  launch_kernel(initialize_activation_batch, dim3(blocks), dim3(256), 0, static_cast<const int8_t*>(base.get()),
                limbs.get(), initial.get(), static_cast<const uint32_t*>(records.get()), s.rows, s.width, items);
  for (uint32_t l = 0; l < s.layers; ++l) {
    launch_stacked_limb_gemm(limbs.get(), weights.get() + l * s.layer_weight_bytes(), accumulators.get(),
                             s.rows * items, s.width);
    launch_kernel(reduce_layer_batch, dim3(blocks), dim3(256), 0, static_cast<const int32_t*>(accumulators.get()),
                  limbs.get(), static_cast<uint32_t*>(nullptr), l + 1 == s.layers ? final_values.get() : nullptr,
                  static_cast<const uint32_t*>(records.get()), static_cast<const int32_t*>(sums.get() + l * s.width), l,
                  s.rows, s.width, items);
  }
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  // Sums computed by the kernel from the device-transposed layers must equal the bank's own sums.
  EXPECT_EQ(to_host(sums), bank.weight_sums());
  const testing::BankReplay ref = testing::bank_reference_replay(bank, coefficients, items);
  const std::vector<uint32_t> device_initial = to_host(initial);
  const std::vector<uint32_t> device_final = to_host(final_values);
  for (uint32_t item = 0; item < items; ++item) {
    EXPECT_EQ(std::vector<uint32_t>(device_initial.begin() + item * per, device_initial.begin() + (item + 1) * per),
              ref.initial_activations[item]);
    EXPECT_EQ(std::vector<uint32_t>(device_final.begin() + item * per, device_final.begin() + (item + 1) * per),
              ref.final_activations[item])
        << "item " << item;
  }
}

}  // namespace
}  // namespace vask::vask_v4_replay
