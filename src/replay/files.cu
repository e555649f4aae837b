#include "replay/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>

#include "common/bounded_file.h"
#include "gpu/runtime/cuda.h"
#include "replay/cuda_check.h"
#include "replay/errors.h"
#include "replay/field.h"
#include "replay/kernels.h"
#include "replay/launch.h"
#include "replay/output.h"
#include "replay/reference.h"

namespace vask::vask_v4_replay {
namespace {

struct ReadTexts {
  const char* open;
  const char* length;
  const char* read;
};

// Reads exactly `expected` bytes or raises the step's text.
std::vector<uint8_t> read_exact(const std::string& path, uint64_t expected, const ReadTexts& texts) {
  auto read = read_bounded_file(path, expected);
  if (!read) {
    switch (read.error().kind) {
      case BoundedReadErrorKind::Open:
      case BoundedReadErrorKind::NotRegular: fail(texts.open);
      case BoundedReadErrorKind::TooLarge: fail(texts.length);
      case BoundedReadErrorKind::Read: fail(texts.read);
    }
  }
  std::vector<uint8_t> bytes = std::move(read).value();
  if (bytes.size() != expected) fail(texts.length);
  return bytes;
}

std::vector<uint32_t> widen(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

std::vector<uint32_t> load_coefficients(const std::optional<std::string>& path, uint32_t layers) {
  if (!path) return make_coefficients(layers);
  const uint64_t expected = (uint64_t{layers} + 1) * kRecordCoefficients;
  return widen(read_exact(*path, expected,
                          {"open V4 replay coefficients", "V4 replay coefficients have the wrong byte length",
                           "read V4 replay coefficients"}));
}

std::vector<uint32_t> load_coefficient_batch(const std::optional<std::string>& path, uint32_t layers, uint32_t n) {
  if (n < 1 || n > 64 || !path) fail("invalid V4 replay coefficient batch");
  const uint64_t expected = uint64_t{n} * (uint64_t{layers} + 1) * kRecordCoefficients;
  return widen(read_exact(*path, expected,
                          {"open V4 replay coefficient batch", "V4 replay coefficient batch has the wrong byte length",
                           "read V4 replay coefficient batch"}));
}

std::vector<uint8_t> read_search_challenges(const std::string& path, uint32_t n) {
  return read_exact(path, uint64_t{n} * 32,
                    {"open search-batch challenges", "search-batch challenges have the wrong byte length",
                     "read search-batch challenges"});
}

OutputFile::OutputFile(const std::string& path, const char* create_what) : path_(path) {
  // Without blocking, so a FIFO with no reader fails at once instead of stopping the worker; a
  // final symbolic link is not followed; what opens must be a regular file.
  do {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fail(create_what);
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    fail(create_what);
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write(const void* data, size_t size, const char* what) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(what);
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void OutputFile::close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) fail("close V4 output file");
}

void append_device_u32(OutputFile& file, const uint32_t* device_values, uint64_t count) {
  if (count == 0) return;
  constexpr uint64_t kChunkValues = 4'194'304;  // 16 MiB
  std::vector<uint32_t> buffer(std::min(count, kChunkValues));
  for (uint64_t done = 0; done < count;) {
    const uint64_t n = std::min(count - done, kChunkValues);
    cuda_check(cudaMemcpy(buffer.data(), device_values + done, n * sizeof(uint32_t), cudaMemcpyDeviceToHost),
               "copy V4 replay trace chunk");
    file.write(buffer.data(), n * sizeof(uint32_t), "write V4 replay trace chunk");
    done += n;
  }
}

void write_final_activation(const std::optional<std::string>& prefix, const uint32_t* device_values, uint64_t count) {
  if (!prefix) return;
  OutputFile file(*prefix + "-final-activation.bin", "create V4 final activation");
  append_device_u32(file, device_values, count);
  file.close();
  print_out("final_activation_path=%s bytes=%llu encoding=canonical_u32\n", file.path().c_str(),
            static_cast<unsigned long long>(4 * count));
}

void write_replay_outputs(const std::optional<std::string>& prefix, uint32_t* preactivations, uint32_t* activations,
                          const ReplayShape& shape) {
  if (!prefix) return;
  const uint64_t per = shape.values_per_item();
  const uint64_t layers = shape.layers;
  write_final_activation(prefix, activations + layers * per, per);
  const uint64_t count = layers * per;
  const uint32_t blocks = static_cast<uint32_t>(std::min<uint64_t>((count + 255) / 256, 65'535));
  launch_kernel(canonical_to_montgomery, dim3(blocks), dim3(256), 0, preactivations, count);
  launch_kernel(canonical_to_montgomery, dim3(blocks), dim3(256), 0, activations + per, count);
  // A refused launch would otherwise leave canonical values in files that say Montgomery.
  check_last_launch("convert V4 dynamic traces to Montgomery form");
  cuda_check(cudaDeviceSynchronize(), "convert V4 dynamic traces to Montgomery form");
  const uint64_t per_bank = shape.layers_per_bank();
  for (uint32_t k = 0; k < ReplayShape::kTraceBanks; ++k) {
    OutputFile file(*prefix + "-bank" + std::to_string(k) + "-dynamic.bin", "create V4 bank dynamic trace");
    append_device_u32(file, preactivations + k * per_bank * per, per_bank * per);
    append_device_u32(file, activations + (k * per_bank + 1) * per, per_bank * per);
    file.close();
    print_out("dynamic_trace_path=%s bytes=%llu encoding=montgomery_u32\n", file.path().c_str(),
              static_cast<unsigned long long>(8 * per_bank * per));
  }
}

std::string write_final_digest_file(const std::string& prefix, const std::vector<uint8_t>& digests) {
  OutputFile file(prefix + "-final-digest.bin", "create final digest file");
  file.write(digests.data(), digests.size(), "write final digest file");
  file.close();
  return file.path();
}

std::vector<uint8_t> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open fused self-check output");
  std::vector<uint8_t> out;
  uint8_t buffer[65'536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      fail("read fused self-check output");
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return out;
}

}  // namespace vask::vask_v4_replay
