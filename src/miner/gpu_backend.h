// The GPU backend library loader: the outside library (CUDA or OpenCL kind) is loaded by path at
// run time and called through its C interface, whose symbols begin "vask_cuda_":
//
//   uint32_t vask_cuda_api_version(void);                                   // must return 1
//   int32_t  vask_cuda_device_count(int32_t* count, char* error, size_t capacity);
//   int32_t  vask_cuda_device_info(int32_t index, uint8_t record[152], char* error, size_t capacity);
//   vask_cuda_create, vask_cuda_evaluate, vask_cuda_destroy                 // present, never called
//   vask_cuda_production_{begin_v3,upload,finalize,evaluate,destroy}      // optional, all or none
//   vask_cuda_production_replay_v1, vask_cuda_differential_layer_v3         // optional
//
// A status of 0 is success; otherwise the library leaves a NUL-terminated message in the
// 512-byte error buffer. The device record (little-endian, 152 bytes): API version u32 (1),
// index i32, major u32, minor u32, memory bytes u64, name (128 bytes, up to the first NUL).
//
// Errors are plain message texts; the command layer puts them into its error chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vask::miner {

enum class GpuBackend : std::uint8_t { Cuda = 0, OpenCl = 1 };

// "CUDA" or "OpenCL".
std::string_view backend_text(GpuBackend backend);

inline constexpr std::size_t kErrorBufferBytes = 512;
inline constexpr std::size_t kDeviceRecordBytes = 152;
inline constexpr std::size_t kDeviceNameBytes = 128;
inline constexpr std::uint32_t kMinerApiVersion = 1;

using ApiVersionFn = std::uint32_t (*)();
using DeviceCountFn = std::int32_t (*)(std::int32_t*, char*, std::size_t);
using DeviceInfoFn = std::int32_t (*)(std::int32_t, std::uint8_t*, char*, std::size_t);
using UnusedFn = void (*)();

// The bound entry points; owns the open library handle, which is closed when the last holder
// of the table goes.
struct CudaEntryPoints {
  DeviceCountFn device_count = nullptr;
  DeviceInfoFn device_info = nullptr;
  UnusedFn create = nullptr;
  UnusedFn evaluate = nullptr;
  UnusedFn destroy = nullptr;
  struct Production {
    UnusedFn begin_v3, upload, finalize, evaluate, destroy;
  };
  std::optional<Production> production;
  UnusedFn replay_v1 = nullptr;
  UnusedFn differential_layer_v3 = nullptr;
  void* handle = nullptr;

  CudaEntryPoints() = default;
  CudaEntryPoints(const CudaEntryPoints&) = delete;
  CudaEntryPoints& operator=(const CudaEntryPoints&) = delete;
  ~CudaEntryPoints();
};

struct CudaDevice {
  std::string name;
  std::uint64_t memory_bytes = 0;
  std::int32_t index = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  GpuBackend backend = GpuBackend::Cuda;

  // "{name} ({backend} {major}.{minor})"
  std::string label() const;
  // "requires CUDA compute capability 7.0+" or "requires OpenCL 1.2+".
  std::string requirement() const;
  // CUDA 7.0 and newer, OpenCL 1.2 and newer.
  bool supported() const;
};

// The environment the loader reads: VASK_GPU_BACKEND, VASK_CUDA_MINER_LIBRARY and
// VASK_OPENCL_MINER_LIBRARY as raw bytes (absent when unset), and the directory of the running
// executable where the default library files lie (absent when it cannot be determined).
struct LoaderEnvironment {
  std::optional<std::string> gpu_backend;
  std::optional<std::string> cuda_library;
  std::optional<std::string> opencl_library;
  std::optional<std::string> executable_directory;
};

class CudaLibrary {
 public:
  // Tries the backends VASK_GPU_BACKEND selects, in order. Nothing: no library was found.
  static Result<std::optional<CudaLibrary>, std::string> load(const std::optional<std::string>& explicit_path,
                                                              const LoaderEnvironment& environment);
  // One backend: the explicit path, else its variable, else the default file beside the
  // executable. A configured path is made absolute against the working directory before it is
  // opened, so the file that was checked is the file that is loaded (the dynamic loader would
  // search the system's directories for a name without a slash); messages show it as given.
  static Result<std::optional<CudaLibrary>, std::string> load_backend(GpuBackend backend,
                                                                      const std::optional<std::string>& explicit_path,
                                                                      const LoaderEnvironment& environment);

  // The devices in the library's order.
  Result<std::vector<CudaDevice>, std::string> devices() const;

  const std::string& path() const { return path_; }
  GpuBackend backend() const { return backend_; }
  const CudaEntryPoints& entry_points() const { return *entry_points_; }

 private:
  CudaLibrary(std::string path, std::shared_ptr<const CudaEntryPoints> entry_points, GpuBackend backend)
      : path_(std::move(path)), entry_points_(std::move(entry_points)), backend_(backend) {}
  std::string path_;
  std::shared_ptr<const CudaEntryPoints> entry_points_;
  GpuBackend backend_;
};

// One device: re-checks the count, then reads the device's record.
Result<CudaDevice, std::string> read_device(const CudaEntryPoints& entry_points, GpuBackend backend,
                                            std::int32_t index);

// Success for status 0; otherwise the buffer's text, or "CUDA backend failed with code {}" when
// the library left none.
Result<void, std::string> check_result(std::int32_t status, const char (&buffer)[kErrorBufferBytes]);

// The backend of a configured library path: OpenCL when its file name contains "opencl" in any
// case, otherwise CUDA.
GpuBackend backend_of_configured_path(std::string_view path);

}  // namespace vask::miner
