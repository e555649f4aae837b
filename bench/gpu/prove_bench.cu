// The proving library on the host emulation: a 16-bit grind, a 2^20-entry equality table, a
// [128, 4096] dot product along the last dimension and the Reed-Solomon encoding of 16 columns
// of 2^16 values with blowup 2. Emulated speed says nothing about a GPU; these numbers track the
// emulation's cost of the library's kernels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "field/challenger.h"
#include "field/extension.h"
#include "gpu/prove/basefold/encoder.h"
#include "gpu/prove/challenger/challenger.h"
#include "gpu/prove/cuda/mle.h"
#include "gpu/prove/cuda/runtime.h"
#include "gpu/prove/cuda/tensor.h"

namespace {

using vask::field::Challenger;
using vask::field::kb31_extension_t;
using vask::field::kb31_t;
using namespace vask::gpu::prove;

// Deterministic values without a random generator: a multiplicative walk through the field.
kb31_t walk(std::uint32_t i) { return kb31_t::from_canonical(3).pow(i + 1); }
kb31_extension_t walk_ext(std::uint32_t i) {
  return {{walk(4 * i), walk(4 * i + 1), walk(4 * i + 2), walk(4 * i + 3)}};
}

void wait(const TaskScope& scope, benchmark::State& state) {
  if (cuda_stream_synchronize(scope.stream()) != CUDA_SUCCESS_CSL) state.SkipWithError("stream wait failed");
}

void BM_Grind16Bits(benchmark::State& state) {
  Challenger challenger = Challenger::fresh();
  for (std::uint32_t i = 0; i < 5; ++i) challenger.observe(walk(i));
  auto run = run_sync_in_place([&](const TaskScope& scope) {
    for (auto _ : state) {
      Challenger c = challenger;
      benchmark::DoNotOptimize(grind_koala_bear_challenger_on_device(c, 16, scope));
      challenger.observe(walk(100));  // another search each time
    }
  });
  if (!run.ok()) state.SkipWithError("the final wait failed");
}
BENCHMARK(BM_Grind16Bits)->Unit(benchmark::kMillisecond);

void BM_EqualityTable2To20(benchmark::State& state) {
  std::vector<kb31_extension_t> point(20);
  for (std::uint32_t i = 0; i < point.size(); ++i) point[i] = walk_ext(i);
  auto run = run_sync_in_place([&](const TaskScope& scope) {
    auto device_point = DevicePoint::from_host(point, scope);
    if (!device_point.ok()) return state.SkipWithError("upload failed");
    for (auto _ : state) {
      auto table = device_point->partial_lagrange();
      wait(scope, state);
    }
  });
  if (!run.ok()) state.SkipWithError("the final wait failed");
}
BENCHMARK(BM_EqualityTable2To20)->Unit(benchmark::kMillisecond);

void BM_DotProduct128By4096(benchmark::State& state) {
  constexpr std::uint64_t kRows = 128, kCols = 4096;
  std::vector<kb31_t> matrix(kRows * kCols);
  for (std::uint32_t i = 0; i < matrix.size(); ++i) matrix[i] = walk(i);
  std::vector<kb31_extension_t> scalars(kCols);
  for (std::uint32_t i = 0; i < scalars.size(); ++i) scalars[i] = walk_ext(i);
  auto run = run_sync_in_place([&](const TaskScope& scope) {
    auto m = DeviceTensor<kb31_t>::from_host(Tensor(matrix, Dimensions{kRows, kCols}), scope);
    auto s = DeviceTensor<kb31_extension_t>::from_host(Tensor(scalars, Dimensions{kCols}), scope);
    if (!m.ok() || !s.ok()) return state.SkipWithError("upload failed");
    for (auto _ : state) {
      auto out = m->dot_along_dim(*s, 1);
      wait(scope, state);
    }
  });
  if (!run.ok()) state.SkipWithError("the final wait failed");
}
BENCHMARK(BM_DotProduct128By4096)->Unit(benchmark::kMillisecond);

void BM_Encode16ColumnsOf2To16(benchmark::State& state) {
  constexpr std::uint64_t kColumns = 16, kHeight = std::uint64_t{1} << 16;
  std::vector<kb31_t> columns(kColumns * kHeight);
  for (std::uint32_t i = 0; i < columns.size(); ++i) columns[i] = walk(i);
  auto run = run_sync_in_place([&](const TaskScope& scope) {
    auto input = DeviceTensor<kb31_t>::from_host(Tensor(columns, Dimensions{kColumns, kHeight}), scope);
    if (!input.ok()) return state.SkipWithError("upload failed");
    auto output = DeviceTensor<kb31_t>::with_sizes(Dimensions{kColumns, 2 * kHeight}, scope);
    for (auto _ : state) {
      encode_batch(1, input->view(), output);
      wait(scope, state);
    }
  });
  if (!run.ok()) state.SkipWithError("the final wait failed");
}
BENCHMARK(BM_Encode16ColumnsOf2To16)->Unit(benchmark::kMillisecond);

}  // namespace
