#include "replay/drivers.h"

#include <cinttypes>
#include <vector>

#include "replay/backend.h"
#include "replay/cuda_check.h"
#include "replay/device_buffer.h"
#include "replay/digest.h"
#include "replay/errors.h"
#include "replay/field.h"
#include "replay/files.h"
#include "replay/fused.h"
#include "replay/gemm.h"
#include "replay/kernels.h"
#include "replay/launch.h"
#include "replay/output.h"

namespace vask::vask_v4_replay {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

uint32_t blocks_for(uint64_t threads) { return static_cast<uint32_t>((threads + 255) / 256); }

uint64_t free_device_memory(const char* what) {
  size_t free_bytes = 0;
  size_t total_bytes = 0;
  cuda_check(cudaMemGetInfo(&free_bytes, &total_bytes), what);
  return free_bytes;
}

// The start and stop events of one replay; destroyed unchecked.
struct ReplayEvents {
  cudaEvent_t start = nullptr;
  cudaEvent_t stop = nullptr;
  ReplayEvents(const char* create_start, const char* create_stop) {
    cuda_check(cudaEventCreate(&start), create_start);
    cuda_check(cudaEventCreate(&stop), create_stop);
  }
  ~ReplayEvents() {
    if (stop != nullptr) cudaEventDestroy(stop);
    if (start != nullptr) cudaEventDestroy(start);
  }
  // Records the stop event, waits for it and returns the elapsed seconds.
  double finish(const char* record_what, const char* wait_what, const char* measure_what) const {
    cuda_check(cudaEventRecord(stop, nullptr), record_what);
    cuda_check(cudaEventSynchronize(stop), wait_what);
    float ms = 0;
    cuda_check(cudaEventElapsedTime(&ms, start, stop), measure_what);
    return ms / 1000.0;
  }
};

double allocation_gib(const ProductionModel& model, uint64_t free_now) {
  return static_cast<double>(static_cast<uint64_t>(model.initial_free_memory - free_now)) / kGiB;
}

// The real-bank first-layer check: two preactivations of layer 0 recomputed on the host from the
// kept base input and first layer.
void check_real_bank_first_layer(const ProductionModel& model, const std::vector<uint32_t>& coefficients,
                                 const uint32_t* device_preactivations) {
  const ReplayShape& s = model.shape();
  const uint32_t samples[2][2] = {{0, 0}, {s.rows - 1, s.width - 1}};
  for (const auto& sample : samples) {
    const uint32_t row = sample[0];
    const uint32_t column = sample[1];
    int64_t sum = 0;
    for (uint32_t i = 0; i < s.width; ++i) {
      const uint32_t b = canonicalize_signed(model.host_base_input[uint64_t{row} * s.width + i]);
      const uint32_t m = coordinate_mask(coefficients.data(), row, i, s.row_bits(), s.column_bits());
      const uint32_t a = cube_field(add_canonical(b, m));
      sum += int64_t{model.host_first_layer[uint64_t{i} * s.width + column]} * int64_t{a};
    }
    const uint32_t expected = add_canonical(
        canonicalize_signed(sum),
        coordinate_mask(coefficients.data() + kRecordCoefficients, row, column, s.row_bits(), s.column_bits()));
    uint32_t actual = 0;
    cuda_check(cudaMemcpy(&actual, device_preactivations + uint64_t{row} * s.width + column, sizeof actual,
                          cudaMemcpyDeviceToHost),
               "copy real-bank differential preactivation");
    if (actual != expected) fail("real-bank first-layer preactivation mismatch");
  }
  print_out("real_bank_first_layer_samples=EXACT\n");
}

// One replay of one nonce on a resident model: the single replay and the benchmark.
void replay_one(ProductionModel& model, const std::vector<uint32_t>& coefficients,
                const std::optional<std::string>& output, bool full) {
  const ReplayShape& s = model.shape();
  const uint64_t per = s.values_per_item();
  const uint32_t layers = s.layers;
  DeviceBuffer<int8_t> limbs(s.limb_bytes_per_item(), "allocate production activation limbs");
  DeviceBuffer<int32_t> accumulators(4 * per, "allocate production limb accumulators");
  DeviceBuffer<uint32_t> preactivations(full ? layers * per : per, "allocate production preactivation trace");
  DeviceBuffer<uint32_t> activations(full ? (layers + 1) * per : per, "allocate production activation trace");
  DeviceBuffer<uint32_t> device_coefficients(coefficients.size(), "allocate production coefficients");
  device_coefficients.upload(coefficients.data(), coefficients.size(), "copy production coefficients");
  const uint64_t free_now = free_device_memory("read allocated device memory");

  ReplayEvents events("create start event", "create stop event");
  cuda_check(cudaEventRecord(events.start, nullptr), "record replay start");
  const int32_t* sums = model.weight_row_sums();
  const uint32_t* records = device_coefficients.get();
  launch_kernel(initialize_activation, dim3(blocks_for(per)), dim3(256), 0,
                static_cast<const int8_t*>(model.base_input()), limbs.get(), activations.get(), records, s.rows,
                s.width);
  for (uint32_t l = 0; l < layers; ++l) {
    launch_stacked_limb_gemm(limbs.get(), model.weights() + uint64_t{l} * s.layer_weight_bytes(), accumulators.get(),
                             s.rows, s.width);
    uint32_t* pre = full ? preactivations.get() + uint64_t{l} * per : preactivations.get();
    uint32_t* act = full ? activations.get() + (uint64_t{l} + 1) * per : activations.get();
    launch_kernel(reduce_layer, dim3(blocks_for(per)), dim3(256), 0, static_cast<const int32_t*>(accumulators.get()),
                  limbs.get(), pre, act, records + (uint64_t{l} + 1) * kRecordCoefficients,
                  sums != nullptr ? sums + uint64_t{l} * s.width : nullptr, s.rows, s.width);
  }
  // Each product checks the launches before it; the last reduction has no product after it.
  check_last_launch("launch ProductionV4 layer kernels");
  const double seconds = events.finish("record replay stop", "finish production replay", "measure production replay");

  const uint32_t* final_values = full ? activations.get() + uint64_t{layers} * per : activations.get();
  uint32_t sample[16] = {};
  cuda_check(cudaMemcpy(sample, final_values, sizeof sample, cudaMemcpyDeviceToHost), "copy final activation sample");
  for (uint32_t v : sample) {
    if (v > kModulus - 1) fail("production replay emitted a noncanonical field value");
  }
  const uint64_t checksum = final_sample_checksum(sample);
  if (full && !model.synthetic()) check_real_bank_first_layer(model, coefficients, preactivations.get());

  const double trace_bytes = static_cast<double>((2 * uint64_t{layers} + 1) * per * 4);
  print_out("production_shape rows=%u width=%u layers=%u\n", s.rows, s.width, layers);
  print_out("weight_gib=%.6f trace_gib=%.6f\n", static_cast<double>(s.weight_bytes()) / kGiB, trace_bytes / kGiB);
  print_out("device_allocation_gib=%.6f\n", allocation_gib(model, free_now));
  print_out("replay_seconds=%.6f\n", seconds);
  print_out("replay_mode=%s\n", full ? "full" : "search");
  print_out("final_sample_checksum=%llu\n", static_cast<unsigned long long>(checksum));
  if (full) {
    write_replay_outputs(output, preactivations.get(), activations.get(), s);
  } else {
    write_final_activation(output, activations.get(), per);
  }
}

// The batch device cache: grows to the largest batch, rebuilt when the fused choice changes,
// kept for the process.
struct BatchCache {
  uint32_t capacity = 0;
  bool allocated_for_fused = false;
  DeviceBuffer<int8_t> limbs;
  DeviceBuffer<int8_t> limbs_next;
  DeviceBuffer<int32_t> limb_accumulators;
  DeviceBuffer<uint32_t> activations;
  DeviceBuffer<uint32_t> device_coefficients;
};

BatchCache& batch_cache() {
  static BatchCache* cache = new BatchCache();  // lives to the end of the process
  return *cache;
}

}  // namespace

uint64_t final_sample_checksum(const uint32_t* first_sixteen) {
  uint64_t h = 0;
  for (int i = 0; i < 16; ++i) h = h * 1'000'003ull + first_sixteen[i];
  return h;
}

void run_production_replay(ProductionModel& model, const std::optional<std::string>& coefficients,
                           const std::optional<std::string>& output, bool full) {
  if (output && !coefficients) fail("V4 replay output requires exact coefficients");
  if (!model.on_device()) model.load();
  replay_one(model, load_coefficients(coefficients, model.shape().layers), output, full);
}

void run_production_benchmark(const std::optional<std::string>& model_path,
                              const std::optional<std::string>& coefficients, const std::optional<std::string>& output,
                              const ReplayShape& shape) {
  if (output && (!model_path || !coefficients)) {
    fail("writing V4 traces requires a real model and exact replay coefficients");
  }
  ProductionModel model(model_path.value_or(std::string()), shape);
  model.initial_free_memory = free_device_memory("read initial device memory");
  model.load();
  replay_one(model, load_coefficients(coefficients, shape.layers), output, true);
}

void release_search_batch_cache() {
  BatchCache& cache = batch_cache();
  cache.limbs.reset();
  cache.limbs_next.reset();
  cache.limb_accumulators.reset();
  cache.activations.reset();
  cache.device_coefficients.reset();
  cache.capacity = 0;
}

void run_production_search_batch(ProductionModel& model, uint32_t n, const std::optional<std::string>& coefficients,
                                 const std::optional<std::string>& output,
                                 const std::optional<std::string>& challenges) {
  // The batch kernels need the bank's base input and weight sums: there is no synthetic batch.
  // They also step from item to item by kBatchRecordsPerItem coefficient records, so a shape with
  // another record count (the tiny proof shape) would read past the coefficients: refused too.
  if (n < 1 || n > 64 || !coefficients || !output || model.synthetic() ||
      model.shape().records_per_item() != kBatchRecordsPerItem) {
    fail("invalid ProductionV4 search batch");
  }
  if (!model.on_device()) model.load();
  const ReplayShape& s = model.shape();
  const uint64_t per = s.values_per_item();
  const std::vector<uint32_t> host_coefficients = load_coefficient_batch(coefficients, s.layers, n);
  std::vector<uint8_t> challenge_bytes;
  if (challenges) challenge_bytes = read_search_challenges(*challenges, n);

  BatchCache& cache = batch_cache();
  const bool fused_path = backend.fused_config >= 0;
  if (cache.capacity < n || cache.allocated_for_fused != fused_path) {
    const uint32_t capacity = std::max(n, cache.capacity);
    release_search_batch_cache();
    cache.allocated_for_fused = fused_path;
    cache.limbs =
        DeviceBuffer<int8_t>(capacity * s.limb_bytes_per_item(), "allocate production search-batch activation limbs");
    if (fused_path) {
      cache.limbs_next =
          DeviceBuffer<int8_t>(capacity * s.limb_bytes_per_item(), "allocate production search-batch next-layer limbs");
    } else {
      cache.limb_accumulators =
          DeviceBuffer<int32_t>(capacity * 4 * per, "allocate production search-batch limb accumulators");
    }
    cache.activations = DeviceBuffer<uint32_t>(capacity * per, "allocate production search-batch activations");
    cache.device_coefficients =
        DeviceBuffer<uint32_t>(capacity * s.coefficients_per_item(), "allocate production search-batch coefficients");
    cache.capacity = capacity;
  }
  cache.device_coefficients.upload(host_coefficients.data(), host_coefficients.size(),
                                   "copy production search-batch coefficients");
  const uint64_t free_now = free_device_memory("read search-batch allocated device memory");
  ReplayEvents events("create search-batch start event", "create search-batch stop event");
  cuda_check(cudaEventRecord(events.start, nullptr), "record search-batch start");

  const uint32_t* records = cache.device_coefficients.get();
  launch_kernel(initialize_activation_batch, dim3(blocks_for(n * per)), dim3(256), 0,
                static_cast<const int8_t*>(model.base_input()), cache.limbs.get(), static_cast<uint32_t*>(nullptr),
                records, s.rows, s.width, n);
  for (uint32_t l = 0; l < s.layers; ++l) {
    const int8_t* layer = model.weights() + uint64_t{l} * s.layer_weight_bytes();
    const int32_t* sums = model.weight_row_sums() + uint64_t{l} * s.width;
    uint32_t* final_out = l + 1 == s.layers ? cache.activations.get() : nullptr;
    if (fused_path) {
      const bool even = l % 2 == 0;
      const fused::LayerArgs args{even ? cache.limbs.get() : cache.limbs_next.get(),
                                  layer,
                                  even ? cache.limbs_next.get() : cache.limbs.get(),
                                  final_out,
                                  sums,
                                  records,
                                  l,
                                  4 * s.rows * n,
                                  s.rows,
                                  s.width};
      fused::launch_fused_layer(backend.fused_config, args);
    } else {
      launch_stacked_limb_gemm(cache.limbs.get(), layer, cache.limb_accumulators.get(), s.rows * n, s.width);
      launch_kernel(reduce_layer_batch, dim3(blocks_for(n * per)), dim3(256), 0,
                    static_cast<const int32_t*>(cache.limb_accumulators.get()), cache.limbs.get(),
                    static_cast<uint32_t*>(nullptr), final_out, records, sums, l, s.rows, s.width, n);
    }
  }
  // One check for the whole layer loop, so a failed launch never ends in a reply over stale data.
  check_last_launch("launch ProductionV4 layer kernels");
  const double seconds =
      events.finish("record search-batch stop", "finish production search batch", "measure production search batch");

  if (challenges) {
    const std::vector<uint8_t> digests =
        fork_b3::final_activation_digests(cache.activations.get(), n, static_cast<uint32_t>(per), challenge_bytes);
    const std::string path = write_final_digest_file(*output, digests);
    print_out("final_digest_path=%s bytes=%zu\n", path.c_str(), digests.size());
  } else {
    write_final_activation(output, cache.activations.get(), n * per);
  }
  print_out("device_allocation_gib=%.6f\n", allocation_gib(model, free_now));
  print_out("replay_seconds=%.6f\n", seconds);
  print_out("replay_mode=search_batch\n");
  print_out("batch_size=%u\n", n);
}

}  // namespace vask::vask_v4_replay
