// Speed of the replay arithmetic at the CI shape (32 x 128): one host reference layer and one
// emulated dp4a matrix product of the stacked limbs (M = 128, N = K = 128).
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/runtime/cuda.h"
#include "replay/device_buffer.h"
#include "replay/field.h"
#include "replay/gemm.h"
#include "replay/reference.h"
#include "replay/shape.h"

namespace {

using namespace vask::vask_v4_replay;

// Times one host reference layer at the CI shape. The items are rows × width × width
// multiply-accumulates, so at 32 × 128 that is 32 × 128 × 128 = 524,288 per iteration.
void BM_HostReferenceLayer(benchmark::State& state) {
  const ReplayShape s = kCiShape;
  const std::vector<uint32_t> coefficients = make_coefficients(1);
  const std::vector<int8_t> layer = synthetic_transposed_layer(0, s.width);
  std::vector<uint32_t> activation(s.values_per_item());
  for (size_t i = 0; i < activation.size(); ++i) activation[i] = static_cast<uint32_t>(i * 2'654'435'761u % kModulus);
  // The output buffers are allocated once, outside the loop, so the timed iterations reuse them
  // and allocation is never measured.
  std::vector<uint32_t> pre(activation.size());
  std::vector<uint32_t> next(activation.size());
  for (auto _ : state) {
    reference_layer(s.rows, s.width, activation, layer, coefficients.data() + 20, pre, next);
    // Keeps the layer's output live so the call cannot be optimised away.
    benchmark::DoNotOptimize(next.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{s.rows} * s.width * s.width);
}
BENCHMARK(BM_HostReferenceLayer);

void BM_EmulatedDp4aGemm(benchmark::State& state) {
  const ReplayShape s = kCiShape;
  // Each item contributes four stacked limb rows, so 32 rows give M = 128 against a square N × N
  // right-hand matrix.
  const uint32_t m = 4 * s.rows;
  const uint32_t n = s.width;
  std::vector<int8_t> a(uint64_t{m} * n);
  std::vector<int8_t> b(uint64_t{n} * n);
  // The cast to int8_t keeps the low byte, so both inputs hold a fixed, repeating pattern of
  // signed values.
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int8_t>(i * 7);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int8_t>(i * 13);
  DeviceBuffer<int8_t> da(a.size(), "bench a");
  DeviceBuffer<int8_t> db(b.size(), "bench b");
  DeviceBuffer<int32_t> dc(uint64_t{m} * n, "bench c");
  // The inputs are uploaded once, before the loop, so the timed iterations contain only the
  // product.
  da.upload(a.data(), a.size(), "bench upload");
  db.upload(b.data(), b.size(), "bench upload");
  for (auto _ : state) {
    launch_dp4a_gemm(da.get(), db.get(), dc.get(), m, n);
    // Waiting here makes each iteration include the product's completion on the device.
    cudaDeviceSynchronize();
  }
  // m × n × n multiply-accumulates, e.g. 128 × 128 × 128 = 2,097,152 per iteration.
  state.SetItemsProcessed(state.iterations() * int64_t{m} * n * n);
}
BENCHMARK(BM_EmulatedDp4aGemm)->Unit(benchmark::kMillisecond);

}  // namespace
