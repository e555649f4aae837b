// The replay drivers: one nonce (search or full mode), a batch of 1 to 64 nonces with its
// process-lifetime device cache, and the one-shot benchmark, with their report lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "replay/model.h"
#include "replay/shape.h"

namespace vask::vask_v4_replay {

// h = h x 1,000,003 + v over the first 16 final values, wrapping in u64.
uint64_t final_sample_checksum(const uint32_t* first_sixteen);

// One nonce on the resident model (loaded again first if it was released).
void run_production_replay(ProductionModel& model, const std::optional<std::string>& coefficients,
                           const std::optional<std::string>& output, bool full);

// n nonces at once on the resident model; writes the final activations, or with a challenge file
// the final-activation digests computed on the device. Refuses the synthetic model and a shape
// without the batch kernels' 385 coefficient records per item.
void run_production_search_batch(ProductionModel& model, uint32_t n, const std::optional<std::string>& coefficients,
                                 const std::optional<std::string>& output,
                                 const std::optional<std::string>& challenges);

// Frees the batch device cache; the next batch builds it again. The worker keeps the cache for the
// life of the process and never calls this; a test calls it before it resets the device, which
// frees every allocation the cache would still point to.
void release_search_batch_cache();

// The one-shot mode: loads its own model (none: synthetic), runs one full replay, writes the
// outputs when a prefix is given.
void run_production_benchmark(const std::optional<std::string>& model_path,
                              const std::optional<std::string>& coefficients, const std::optional<std::string>& output,
                              const ReplayShape& shape = kProductionShape);

}  // namespace vask::vask_v4_replay
