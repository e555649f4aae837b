// Test controls of the host emulation (host build only): fault injection, result corruption,
// per-kernel PTX versions, the fiber schedule seed and the text of the last kernel fault.
//
// The emulated device itself is configured through environment variables, read when the
// runtime first starts and again by every cudaDeviceReset():
//   VASK_HOSTEMU_DEVICE_COUNT        number of devices (default 1; 0 means no device)
//   VASK_HOSTEMU_DEVICE_NAME         device name (default "vask host emulation")
//   VASK_HOSTEMU_COMPUTE_CAPABILITY  "major.minor" (default 8.6)
//   VASK_HOSTEMU_SM_COUNT            multiprocessors (default: host hardware threads)
//   VASK_HOSTEMU_MEMORY_BYTES        device memory capacity (default 16 GiB)
//   VASK_HOSTEMU_SHARED_PER_BLOCK    default dynamic shared memory limit (default 49152)
//   VASK_HOSTEMU_SHARED_OPTIN        opt-in shared memory limit per block (default 101376)
//   VASK_HOSTEMU_SCHEDULE_SEED       when set, shuffles the order in which fibers resume
// A malformed value makes every runtime call fail with cudaErrorInitializationError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gpu/hostemu/runtime.h"

namespace vask::hostemu {

enum class FaultTiming {
  // The call returns the code without doing its work.
  Immediate,
  // The call does its work (a launch runs no kernel) and returns success; the code is reported
  // by the next synchronising call (device, stream or event synchronisation or query, or a
  // blocking copy). Codes of device faults (700 and up) then stay sticky, as on a GPU.
  Deferred,
};

// Makes the nth call (counted from now, 1-based) of the named runtime function fail with `code`.
void inject_fault(std::string_view function, unsigned nth_call, cudaError_t code,
                  FaultTiming timing = FaultTiming::Immediate);
void clear_injected_faults();

// Makes the nth call (counted from now, 1-based) of the named copy function (cudaMemcpy or
// cudaMemcpyAsync) do its work, return success and then flip the lowest bit of the first byte it
// wrote: one wrong value and no error, as faulty hardware would give. Cleared with the faults.
void inject_corruption(std::string_view function, unsigned nth_call);

// The PTX version that cudaFuncGetAttributes reports for a kernel (default: the device's
// compute capability, e.g. 86). Cleared by cudaDeviceReset().
void set_kernel_ptx_version(const void* kernel, int ptx_version);
template <typename... P>
void set_kernel_ptx_version(void (*kernel)(P...), int ptx_version) {
  set_kernel_ptx_version(registered_kernel(kernel), ptx_version);
}

// Overrides VASK_HOSTEMU_SCHEDULE_SEED; std::nullopt restores the environment's setting.
void set_schedule_seed(std::optional<std::uint64_t> seed);

// The description of the most recent kernel fault (empty if none since the last reset).
std::string last_kernel_fault();

// Race check (tsan preset): the number of reports ThreadSanitizer has printed in this process
// (data races and the like); always 0 in other builds. With the preset's defaults the first
// report ends the process with exit code 66, so this matters when TSAN_OPTIONS says
// halt_on_error=0.
std::uint64_t races_reported();

// Streams and events that exist now (created and not yet destroyed), so tests can check that
// code destroys what it made and creates nothing twice.
struct LiveHandleCounts {
  std::size_t streams;
  std::size_t events;
};
LiveHandleCounts live_handle_counts();

}  // namespace vask::hostemu
