/*
 * Finds, opens and binds the GPU miner library. load chooses the backend order from
 * VASK_GPU_BACKEND, and load_backend resolves one candidate file, opens it with dlopen, looks up
 * the required and optional symbols into a shared CudaEntryPoints table, and checks the API
 * version. The table owns the handle, so any return after dlopen that drops the only shared_ptr
 * closes the library again. devices and read_device call the bound device functions through a
 * zeroed 512-byte error buffer that check_result turns into a message, and decode the 152-byte
 * little-endian record.
 */
#include "miner/gpu_backend.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "common/utf8.h"

namespace vask::miner {
namespace {

constexpr std::string_view kCudaStem = "vask-brightweave-v2-miner";
constexpr std::string_view kOpenClStem = "vask-brightweave-v2-opencl";
constexpr std::string_view kNullAddress = "symbol resolves to a null address";

// The final component of a path, as the path spells it; none for the root, an empty path or a
// path ending in "..".
std::optional<std::string> final_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are trimmed but a lone "/" is kept, so "" and "/" give none while "a/b/"
  // gives "b".
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A final ".." gives none, so backend_of_configured_path classifies "x/.." as CUDA.
  if (last == "..") return std::nullopt;
  return std::string(last);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes; a directory or a missing path
  // fails.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The loader's last error text.
std::string loader_error() {
  const char* text = ::dlerror();
  return text ? std::string(text) : std::string("unknown dynamic loader error");
}

// Looks a symbol up; the failure text is the loader's, or the null-address text for a symbol
// that resolves to address 0.
Result<void*, std::string> lookup(void* handle, const char* name) {
  ::dlerror();
  // The error state was cleared just before, so a null result can be told apart: an error text
  // means the lookup failed, and no text means the symbol exists at address 0.
  void* address = ::dlsym(handle, name);
  if (address != nullptr) return address;
  const char* text = ::dlerror();
  if (text != nullptr) return Err{std::string(text)};
  return Err{std::string(kNullAddress)};
}

std::uint32_t read_u32(const std::uint8_t* p) {
  // Little-endian: bytes 01 00 00 00 read as 1.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t read_u64(const std::uint8_t* p) {
  // Low word first: bytes p[0..3] form the low half and p[4..7] the high half.
  return static_cast<std::uint64_t>(read_u32(p)) | static_cast<std::uint64_t>(read_u32(p + 4)) << 32;
}

Result<std::int32_t, std::string> device_count(const CudaEntryPoints& entry_points) {
  std::int32_t count = 0;
  // Zeroed so that a library failing without a message leaves empty text, which check_result
  // replaces with the status code.
  char buffer[kErrorBufferBytes] = {};
  const std::int32_t status = entry_points.device_count(&count, buffer, kErrorBufferBytes);
  VASK_TRY(check_result(status, buffer));
  return count;
}

}  // namespace

std::string_view backend_text(GpuBackend backend) { return backend == GpuBackend::Cuda ? "CUDA" : "OpenCL"; }

CudaEntryPoints::~CudaEntryPoints() {
  if (handle != nullptr) ::dlclose(handle);
}

std::string CudaDevice::label() const {
  return fmt::format("{} ({} {}.{})", name, backend_text(backend), major, minor);
}

std::string CudaDevice::requirement() const {
  if (backend == GpuBackend::OpenCl) return fmt::format("requires OpenCL {}.{}+", 1, 2);
  return fmt::format("requires CUDA compute capability {}.{}+", 7, 0);
}

bool CudaDevice::supported() const {
  // CUDA needs major 7 or more with any minor; OpenCL needs 1.2 or newer, so 1.1 fails and 2.0
  // passes.
  if (backend == GpuBackend::Cuda) return major >= 7;
  return major > 1 || (major == 1 && minor >= 2);
}

GpuBackend backend_of_configured_path(std::string_view path) {
  const auto name = final_component(path);
  if (!name) return GpuBackend::Cuda;
  // utf8_lossy lets a non-UTF-8 name still be tested; any case of "opencl" in the final component,
  // such as libOpenCL-miner.so, selects OpenCL.
  return ascii_lowercase(utf8_lossy(*name)).find("opencl") != std::string::npos ? GpuBackend::OpenCl : GpuBackend::Cuda;
}

Result<void, std::string> check_result(std::int32_t status, const char (&buffer)[kErrorBufferBytes]) {
  if (status == 0) return ok_void;
  // strnlen bounds the scan, so a message with no NUL is cut at 512 bytes rather than read past
  // the buffer.
  const std::size_t length = ::strnlen(buffer, kErrorBufferBytes);
  std::string text = utf8_lossy(std::string_view(buffer, length));
  if (text.empty()) return Err{fmt::format("CUDA backend failed with code {}", status)};
  return Err{std::move(text)};
}

Result<std::optional<CudaLibrary>, std::string> CudaLibrary::load(const std::optional<std::string>& explicit_path,
                                                                  const LoaderEnvironment& environment) {
  // By default CUDA is tried first, and OpenCL only when no CUDA library is found; an error from
  // the CUDA attempt ends the search.
  std::vector<GpuBackend> order{GpuBackend::Cuda, GpuBackend::OpenCl};
  if (environment.gpu_backend) {
    if (!valid_utf8(*environment.gpu_backend)) return Err{std::string("VASK_GPU_BACKEND is not valid Unicode")};
    // Surrounding white space and ASCII case are ignored, so " CUDA " selects cuda, and a blank
    // value behaves like auto.
    const std::string choice = ascii_lowercase(trim_white_space(*environment.gpu_backend));
    if (choice.empty() || choice == "auto") {
    } else if (choice == "cuda" || choice == "nvidia") {
      order = {GpuBackend::Cuda};
    } else if (choice == "opencl" || choice == "intel" || choice == "arc") {
      order = {GpuBackend::OpenCl};
    } else {
      return Err{std::string("VASK_GPU_BACKEND must be cuda, opencl, or auto")};
    }
  }
  for (GpuBackend backend : order) {
    // VASK_TRY returns any load error at once; only an empty result moves on to the next backend.
    auto loaded = VASK_TRY(load_backend(backend, explicit_path, environment));
    if (loaded) return loaded;
  }
  return std::optional<CudaLibrary>{};
}

Result<std::optional<CudaLibrary>, std::string> CudaLibrary::load_backend(
    GpuBackend requested, const std::optional<std::string>& explicit_path, const LoaderEnvironment& environment) {
  const std::optional<std::string>& variable =
      requested == GpuBackend::Cuda ? environment.cuda_library : environment.opencl_library;
  // An explicit path overrides the backend's variable in every attempt, so the first backend tried
  // either loads that file or fails with an error.
  const std::optional<std::string> configured = explicit_path ? explicit_path : variable;

  std::string candidate;
  GpuBackend backend = requested;
  if (configured) {
    // The reported kind follows the file name rather than the backend being tried: an opencl-named
    // file set in the CUDA variable loads as OpenCL.
    backend = backend_of_configured_path(*configured);
    if (!is_regular_file(*configured)) {
      return Err{fmt::format("{} miner library does not name a file: {}", backend_text(backend), *configured)};
    }
    candidate = *configured;
  } else {
    if (!environment.executable_directory) return std::optional<CudaLibrary>{};
    const std::string_view stem = requested == GpuBackend::Cuda ? kCudaStem : kOpenClStem;
    // For example, the directory /opt/vask gives /opt/vask/vask-brightweave-v2-miner.so for CUDA.
    candidate = fmt::format("{}/{}.so", *environment.executable_directory, stem);
    if (!is_regular_file(candidate)) return std::optional<CudaLibrary>{};
  }

  // The dynamic loader searches its own directories for a name without a slash; the absolute
  // form names exactly the file checked above.
  std::string open_path = candidate;
  // candidate is never empty here, because an empty configured path fails is_regular_file and the
  // default form always has text.
  if (open_path.front() != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return Err{fmt::format("could not load {}: the working directory is unknown", candidate)};
    open_path = std::string(cwd) + "/" + open_path;
    std::free(cwd);
  }
  ::dlerror();
  void* handle = ::dlopen(open_path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return Err{fmt::format("could not load {}: {}", candidate, loader_error())};
  // From here the table owns the handle: every failure below unloads the library.
  auto entry_points = std::make_shared<CudaEntryPoints>();
  entry_points->handle = handle;

  static constexpr const char* kRequired[] = {"vask_cuda_api_version", "vask_cuda_device_count",
                                              "vask_cuda_device_info", "vask_cuda_create",
                                              "vask_cuda_evaluate",    "vask_cuda_destroy"};
  void* required[std::size(kRequired)] = {};
  // All six required symbols must resolve; the first failure names the symbol and the loader's
  // text.
  for (std::size_t i = 0; i < std::size(kRequired); ++i) {
    auto address = lookup(handle, kRequired[i]);
    if (!address.ok()) return Err{fmt::format("CUDA backend is missing {}: {}", kRequired[i], address.error())};
    required[i] = *address;
  }
  // Indices follow kRequired; entry 0, the version function, is used only for the check below and
  // is not stored in the table.
  const auto api_version = reinterpret_cast<ApiVersionFn>(required[0]);
  entry_points->device_count = reinterpret_cast<DeviceCountFn>(required[1]);
  entry_points->device_info = reinterpret_cast<DeviceInfoFn>(required[2]);
  entry_points->create = reinterpret_cast<UnusedFn>(required[3]);
  entry_points->evaluate = reinterpret_cast<UnusedFn>(required[4]);
  entry_points->destroy = reinterpret_cast<UnusedFn>(required[5]);

  static constexpr const char* kProduction[] = {"vask_cuda_production_begin_v3", "vask_cuda_production_upload",
                                                "vask_cuda_production_finalize", "vask_cuda_production_evaluate",
                                                "vask_cuda_production_destroy"};
  UnusedFn production[std::size(kProduction)] = {};
  bool complete = true;
  // The loop stops at the first missing production symbol, and the group is stored only when all
  // five resolved, so production is complete or absent.
  for (std::size_t i = 0; i < std::size(kProduction) && complete; ++i) {
    auto address = lookup(handle, kProduction[i]);
    if (address.ok()) {
      production[i] = reinterpret_cast<UnusedFn>(*address);
    } else {
      complete = false;
    }
  }
  if (complete) {
    entry_points->production =
        CudaEntryPoints::Production{production[0], production[1], production[2], production[3], production[4]};
  }
  if (auto address = lookup(handle, "vask_cuda_production_replay_v1"); address.ok()) {
    entry_points->replay_v1 = reinterpret_cast<UnusedFn>(*address);
  }
  if (auto address = lookup(handle, "vask_cuda_differential_layer_v3"); address.ok()) {
    entry_points->differential_layer_v3 = reinterpret_cast<UnusedFn>(*address);
  }

  // The version is asked only after every required symbol resolved; a mismatch drops the table and
  // so closes the library.
  const std::uint32_t version = api_version();
  if (version != kMinerApiVersion) {
    return Err{fmt::format("CUDA backend API version {} does not match miner API {}", version, kMinerApiVersion)};
  }
  // The stored path is candidate as given, not open_path, so path() and messages show the
  // configured spelling.
  return std::optional<CudaLibrary>{CudaLibrary(candidate, std::move(entry_points), backend)};
}

Result<std::vector<CudaDevice>, std::string> CudaLibrary::devices() const {
  // The count is read here and again inside each read_device, which refuses an index outside the
  // count at that moment.
  const std::int32_t count = VASK_TRY(device_count(*entry_points_));
  std::vector<CudaDevice> devices;
  for (std::int32_t index = 0; index < count; ++index) {
    devices.push_back(VASK_TRY(read_device(*entry_points_, backend_, index)));
  }
  return devices;
}

Result<CudaDevice, std::string> read_device(const CudaEntryPoints& entry_points, GpuBackend backend,
                                            std::int32_t index) {
  const std::int32_t count = VASK_TRY(device_count(entry_points));
  if (index < 0 || index >= count) {
    return Err{fmt::format("CUDA device index {} is outside the available range 0..{}", index, count)};
  }
  std::uint8_t record[kDeviceRecordBytes] = {};
  char buffer[kErrorBufferBytes] = {};
  VASK_TRY(check_result(entry_points.device_info(index, record, buffer, kErrorBufferBytes), buffer));
  // The record's first word must repeat the API version; the other fields are read only after it
  // matches.
  if (read_u32(record) != kMinerApiVersion) {
    return Err{fmt::format("{} device response has the wrong API version", backend_text(backend))};
  }
  CudaDevice device;
  // The name ends at its first NUL or at the end of its field, never beyond.
  const char* name = reinterpret_cast<const char*>(record + 24);
  device.name = utf8_lossy(std::string_view(name, ::strnlen(name, kDeviceNameBytes)));
  // Offsets follow the header layout: index 4, major 8, minor 12, memory 16, name 24 through 151
  // (24 + 128 = 152); index is the library's own value, not the loop position.
  device.index = static_cast<std::int32_t>(read_u32(record + 4));
  device.major = read_u32(record + 8);
  device.minor = read_u32(record + 12);
  device.memory_bytes = read_u64(record + 16);
  device.backend = backend;
  return device;
}

}  // namespace vask::miner
