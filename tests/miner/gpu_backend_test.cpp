// The GPU backend library loader with the fake libraries: backend selection, library paths,
// binding, the version check, enumeration and the devices listing.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>
#include <string>

#include "miner/app.h"
#include "miner/gpu_backend.h"
#include "support/temp_dir.h"

namespace vask::miner {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::string fake(std::string_view variant) {
  // VASK_FAKE_BACKEND_DIR is a compile definition; each variant is fake_backend.c built with its
  // own definitions, such as "nodestroy" without vask_cuda_destroy.
  return std::string(VASK_FAKE_BACKEND_DIR) + "/fake-backend-" + std::string(variant) + ".so";
}

// The environment with nothing set and no executable directory.
LoaderEnvironment bare() { return LoaderEnvironment{}; }

std::string load_error(const std::optional<std::string>& path, const LoaderEnvironment& environment) {
  auto loaded = CudaLibrary::load(path, environment);
  // An ok result with no library, meaning nothing was found, also reads "loaded" here.
  if (loaded.ok()) return "loaded";
  return loaded.error();
}

CudaLibrary load_ok(const std::optional<std::string>& path, const LoaderEnvironment& environment) {
  auto loaded = CudaLibrary::load(path, environment);
  if (!loaded.ok()) ADD_FAILURE() << loaded.error();
  // Aborting here avoids dereferencing an empty optional after an error or after a search that
  // found nothing.
  if (!loaded.ok() || !*loaded) std::abort();
  return std::move(**loaded);
}

// A directory with the default library files the test asks for.
struct ExecutableDir {
  TempDir dir{"vask-miner-exe"};
  void put(std::string_view file_name, std::string_view variant) {
    // Copies the fake under a default library name, so the default search finds it in this
    // directory.
    fs::copy_file(fake(variant), dir / std::string(file_name));
  }
  LoaderEnvironment environment(std::optional<std::string> backend = std::nullopt) const {
    LoaderEnvironment e;
    e.gpu_backend = std::move(backend);
    // The default search looks in executable_directory; pointing it at the temporary directory
    // keeps the system's files out of it.
    e.executable_directory = dir.path().string();
    return e;
  }
};

TEST(BackendSelection, EnvironmentWords) {
  ExecutableDir exe;
  exe.put("vask-brightweave-v2-miner.so", "cuda");
  exe.put("vask-brightweave-v2-opencl.so", "opencl");
  // Surrounding white space is trimmed, including the UTF-8 em space and no-break space in the
  // last case, and matching ignores case. "NVIDIA" means CUDA, "intel" and "Arc" mean OpenCL, and
  // an empty word or "auto" picks CUDA when both files exist.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" OpenCL ", "OpenCL"}, {"NVIDIA", "CUDA"}, {"", "CUDA"},     {"auto", "CUDA"},
      {"intel", "OpenCL"},    {"Arc", "OpenCL"},  {"cuda", "CUDA"}, {"\xe2\x80\x83opencl\xc2\xa0", "OpenCL"},
  };
  for (const auto& [value, backend] : cases) {
    SCOPED_TRACE(value);
    const CudaLibrary library = load_ok(std::nullopt, exe.environment(value));
    EXPECT_EQ(backend_text(library.backend()), backend);
  }
  EXPECT_EQ(load_error(std::nullopt, exe.environment("rocm")), "VASK_GPU_BACKEND must be cuda, opencl, or auto");
  // The byte 0xff is not valid UTF-8, and that refusal comes before the word check.
  EXPECT_EQ(load_error(std::nullopt, exe.environment("cu\xff")), "VASK_GPU_BACKEND is not valid Unicode");
}

TEST(LibraryPath, DefaultFilesBesideTheExecutable) {
  ExecutableDir none;
  auto nothing = CudaLibrary::load(std::nullopt, none.environment());
  // Finding no library is an ok result holding nothing, not an error; the same holds without any
  // executable directory.
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(*nothing);
  auto no_directory = CudaLibrary::load(std::nullopt, bare());
  ASSERT_TRUE(no_directory.ok());
  EXPECT_FALSE(*no_directory);

  ExecutableDir only_opencl;
  only_opencl.put("vask-brightweave-v2-opencl.so", "opencl");
  // With only the OpenCL file present, the default search falls through to OpenCL.
  const CudaLibrary library = load_ok(std::nullopt, only_opencl.environment());
  EXPECT_EQ(library.backend(), GpuBackend::OpenCl);
  EXPECT_EQ(library.path(), (only_opencl.dir / "vask-brightweave-v2-opencl.so").string());
}

TEST(LibraryPath, ConfiguredPathsDecideTheBackendByFileName) {
  TempDir dir("vask-miner-lib");
  fs::copy_file(fake("opencl"), dir / "MyOpenCL-Build.so");
  fs::copy_file(fake("cuda"), dir / "libgpu.so");
  // The backend follows the file name: MyOpenCL-Build.so counts as OpenCL, and libgpu.so counts as
  // CUDA even when gpu_backend asks for opencl.
  EXPECT_EQ(load_ok((dir / "MyOpenCL-Build.so").string(), bare()).backend(), GpuBackend::OpenCl);
  LoaderEnvironment opencl_only;
  opencl_only.gpu_backend = "opencl";
  EXPECT_EQ(load_ok((dir / "libgpu.so").string(), opencl_only).backend(), GpuBackend::Cuda);

  // The variable of the tried backend; the explicit path wins over it.
  LoaderEnvironment variable;
  variable.cuda_library = (dir / "libgpu.so").string();
  EXPECT_EQ(load_ok(std::nullopt, variable).path(), (dir / "libgpu.so").string());
  EXPECT_EQ(load_ok((dir / "MyOpenCL-Build.so").string(), variable).backend(), GpuBackend::OpenCl);

  // A missing configured file ends the search: OpenCL is not tried, even under auto.
  ExecutableDir exe;
  exe.put("vask-brightweave-v2-opencl.so", "opencl");
  LoaderEnvironment missing = exe.environment("auto");
  missing.cuda_library = (dir / "absent.so").string();
  EXPECT_EQ(load_error(std::nullopt, missing), "CUDA miner library does not name a file: " + *missing.cuda_library);
  EXPECT_EQ(load_error((dir / "gone-opencl.so").string(), bare()),
            "OpenCL miner library does not name a file: " + (dir / "gone-opencl.so").string());
  // A directory does not name a file either, and with no OpenCL in its name it is reported as
  // CUDA.
  EXPECT_EQ(load_error(dir.path().string(), bare()), "CUDA miner library does not name a file: " + dir.path().string());
  LoaderEnvironment empty_variable;
  empty_variable.cuda_library = "";
  EXPECT_EQ(load_error(std::nullopt, empty_variable), "CUDA miner library does not name a file: ");

  const std::string not_a_library = (dir / "notes.so").string();
  { std::ofstream(not_a_library) << "not an ELF file"; }
  // Only the prefix is checked because the rest is the system loader's text.
  EXPECT_TRUE(load_error(not_a_library, bare()).starts_with("could not load " + not_a_library + ": "));
}

// A bare file name is the file in the working directory, never a library of the same name in the
// system's directories (libc.so.6 is loaded in every process and has no vask_cuda_ symbols).
TEST(LibraryPath, BareFileNameLoadsFromTheWorkingDirectory) {
  TempDir dir("vask-miner-cwd");
  fs::copy_file(fake("cuda"), dir / "libc.so.6");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  auto loaded = CudaLibrary::load(std::string("libc.so.6"), LoaderEnvironment{});
  // The working directory is restored before any ASSERT can return early, so a failure does not
  // leave later tests in the temporary directory.
  fs::current_path(previous);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->path(), "libc.so.6");
  auto devices = (*loaded)->devices();
  ASSERT_TRUE(devices.ok()) << devices.error();
  // Three devices come from the fake, which shows that the file in the working directory was
  // loaded rather than the system libc.
  EXPECT_EQ(devices->size(), 3u);
}

// Whether a file of this name is mapped into the process (a loaded library).
bool mapped(std::string_view file_name) {
  std::ifstream maps("/proc/self/maps");
  const std::string suffix = fmt::format("/{}", file_name);
  std::string line;
  while (std::getline(maps, line)) {
    // Paths stand at the end of each maps line; the leading slash in the suffix makes the whole
    // file name match, not just its tail.
    if (line.ends_with(suffix)) return true;
  }
  return false;
}

TEST(Binding, SymbolsAndVersion) {
  EXPECT_TRUE(load_error(fake("nodestroy"), bare()).starts_with("CUDA backend is missing vask_cuda_destroy: "));
  // The nullcreate variant defines vask_cuda_create as an indirect function whose resolver returns
  // 0, so the symbol exists but is null.
  EXPECT_EQ(load_error(fake("nullcreate"), bare()),
            "CUDA backend is missing vask_cuda_create: symbol resolves to a null address");
  EXPECT_EQ(load_error(fake("version2"), bare()), "CUDA backend API version 2 does not match miner API 1");
  // A refused library is unloaded again; a loaded one goes with its last holder.
  EXPECT_FALSE(mapped("fake-backend-version2.so"));
  EXPECT_FALSE(mapped("fake-backend-nodestroy.so"));
  {
    const CudaLibrary held = load_ok(fake("empty"), bare());
    // The copy shares the one mapping; the library stays mapped until both copies leave at the end
    // of the block.
    const CudaLibrary copy = held;
    EXPECT_TRUE(mapped("fake-backend-empty.so"));
  }
  EXPECT_FALSE(mapped("fake-backend-empty.so"));

  const CudaLibrary four = load_ok(fake("fourproduction"), bare());
  // Without vask_cuda_production_destroy, the whole production set is absent, not just that one
  // entry.
  EXPECT_FALSE(four.entry_points().production);
  const CudaLibrary full = load_ok(fake("cuda"), bare());
  EXPECT_TRUE(full.entry_points().production);
  EXPECT_EQ(full.entry_points().replay_v1, nullptr);
}

TEST(Enumeration, DevicesAndFailures) {
  auto cuda = load_ok(fake("cuda"), bare()).devices();
  ASSERT_TRUE(cuda.ok());
  ASSERT_EQ(cuda->size(), 3u);
  EXPECT_EQ((*cuda)[0].name, "Fake Ada");
  // The fake writes memory as two 32-bit halves; 8589934592 is above 2^32, so this checks that the
  // high half is read back.
  EXPECT_EQ((*cuda)[0].memory_bytes, 8589934592u);
  EXPECT_EQ((*cuda)[2].index, 2);

  // The failcount variant returns 3 and writes nothing to the error buffer, so the message falls
  // back to the status code.
  EXPECT_EQ(load_ok(fake("failcount"), bare()).devices().error(), "CUDA backend failed with code 3");
  EXPECT_EQ(load_ok(fake("failinfo"), bare()).devices().error(), "fake device query failed");
  EXPECT_EQ(load_ok(fake("badrecord"), bare()).devices().error(), "CUDA device response has the wrong API version");

  const CudaLibrary library = load_ok(fake("cuda"), bare());
  // The range 0..3 excludes 3 for a count of three; both 3 and -1 are refused before any device
  // record is read.
  EXPECT_EQ(read_device(library.entry_points(), GpuBackend::Cuda, 3).error(),
            "CUDA device index 3 is outside the available range 0..3");
  EXPECT_EQ(read_device(library.entry_points(), GpuBackend::Cuda, -1).error(),
            "CUDA device index -1 is outside the available range 0..3");

  // A name that fills its field without a NUL is read up to the field's end, no further.
  auto unnamed = load_ok(fake("noname"), bare()).devices();
  ASSERT_TRUE(unnamed.ok());
  // The noname record's name fills all 128 bytes with 'N' and has no NUL.
  EXPECT_EQ((*unnamed)[0].name, std::string(128, 'N'));

  char buffer[kErrorBufferBytes] = {};
  EXPECT_TRUE(check_result(0, buffer).ok());
  std::memset(buffer, 'x', sizeof buffer);  // no NUL at all: the whole buffer, never beyond
  // A nonzero status turns the buffer into the message up to its first NUL, or the whole buffer
  // when there is none.
  EXPECT_EQ(check_result(1, buffer).error(), std::string(kErrorBufferBytes, 'x'));
}

TEST(Listing, SupportRuleAndMemory) {
  auto cuda = load_ok(fake("cuda"), bare()).devices();
  auto opencl = load_ok(fake("opencl"), bare()).devices();
  ASSERT_TRUE(cuda.ok() && opencl.ok());
  // Memory is shown in GiB with two decimals: 1000000000 / 2^30 is about 0.931, giving 0.93. CUDA
  // needs compute capability 7.0 or above, so 6.1 is refused.
  EXPECT_EQ(device_listing("CUDA", "/lib/x.so", *cuda),
            "CUDA library: /lib/x.so\n"
            "GPU 0: Fake Ada (CUDA 8.9) | 8.00 GiB | supported\n"
            "GPU 1: Fake Volta (CUDA 7.0) | 0.93 GiB | supported\n"
            "GPU 2: Fake Pascal (CUDA 6.1) | 4.00 GiB | requires CUDA compute capability 7.0+\n");
  // OpenCL needs version 1.2 or above: 1.1 is refused, while 1.2 and 2.0 are supported.
  EXPECT_EQ(device_listing("OpenCL", "/lib/y.so", *opencl),
            "OpenCL library: /lib/y.so\n"
            "GPU 0: Fake Arc (OpenCL 2.0) | 16.00 GiB | supported\n"
            "GPU 1: Fake Old CL (OpenCL 1.1) | 2.00 GiB | requires OpenCL 1.2+\n"
            "GPU 2: Fake CL 1.2 (OpenCL 1.2) | 2.00 GiB | supported\n");
}

// The devices subcommand through run(): the listing, the no-devices line and the fixed message
// with its two runs of fourteen spaces.
TEST(DevicesCommand, ThroughRun) {
  ExecutableDir empty_exe;
  MinerConfig config;
  config.package_directory = empty_exe.dir.path().string();
  // The resets leave only the empty package directory and the command arguments to decide which
  // library is used.
  config.gpu_backend.reset();
  config.cuda_miner_library.reset();
  config.opencl_miner_library.reset();
  const auto run_devices = [&](std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = run(args, config, out, err);
    return std::tuple{status, out.str(), err.str()};
  };
  const auto [status, out, err] = run_devices({"devices"});
  // Finding no library at all is an error here, unlike CudaLibrary::load, which reports an empty
  // ok result.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "Error: no Brightweave GPU library was found beside vask-miner: expected" + std::string(14, ' ') +
                     "vask-brightweave-v2-miner (CUDA) or vask-brightweave-v2-opencl (Intel Arc" +
                     std::string(14, ' ') + "and other OpenCL GPUs)\n");

  const auto [empty_status, empty_out, empty_err] = run_devices({"devices", "--cuda-library", fake("empty")});
  EXPECT_EQ(empty_status, 0) << empty_err;
  // A library that reports zero devices is still success, with status 0 and a line saying none
  // were found.
  EXPECT_EQ(empty_out, "CUDA library: " + fake("empty") + "\nNo CUDA devices found.\n");

  const auto [listed_status, listed_out, listed_err] = run_devices({"devices", "--cuda-library", fake("cuda")});
  EXPECT_EQ(listed_status, 0) << listed_err;
  EXPECT_TRUE(listed_out.starts_with("CUDA library: " + fake("cuda") + "\nGPU 0: Fake Ada (CUDA 8.9) | 8.00 GiB"));

  config.gpu_backend = "vulkan";
  const auto [refused_status, refused_out, refused_err] = run_devices({"devices"});
  EXPECT_EQ(refused_status, 1);
  // A configured word is refused under the name VASK_GPU_BACKEND, like the one from the
  // environment.
  EXPECT_EQ(refused_err, "Error: VASK_GPU_BACKEND must be cuda, opencl, or auto\n");
}

}  // namespace
}  // namespace vask::miner
