#include "replay/model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/bounded_file.h"
#include "replay/cuda_check.h"
#include "replay/errors.h"
#include "replay/kernels.h"
#include "replay/launch.h"

namespace vask::vask_v4_replay {
namespace {

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads exactly size bytes at offset, or raises `what`.
void read_at(int fd, uint64_t offset, uint8_t* out, uint64_t size, const char* what) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(what);
    out += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
}

void decode_into(const std::vector<uint8_t>& bytes, std::vector<int8_t>& values) {
  values.resize(bytes.size());
  std::transform(bytes.begin(), bytes.end(), values.begin(), decode_bank_byte);
}

}  // namespace

ProductionModel::ProductionModel(std::string model_path, const ReplayShape& shape)
    : path(std::move(model_path)), shape_(shape) {}

ProductionModel::~ProductionModel() { release_device(); }

void ProductionModel::release_device() {
  if (!on_device()) return;
  // Kernels may still read the copies.
  cudaDeviceSynchronize();
  weight_row_sums_.reset();
  base_input_.reset();
  weights_.reset();
}

void ProductionModel::load() {
  const ReplayShape& s = shape_;
  weights_ = DeviceBuffer<int8_t>(s.weight_bytes(), "allocate production weights");

  if (synthetic()) {
    const uint64_t count = s.weight_bytes();
    const uint32_t blocks = static_cast<uint32_t>(std::min<uint64_t>((count + 255) / 256, 65'535));
    launch_kernel(initialize_weights, dim3(blocks), dim3(256), 0, weights(), count, s.width);
    cuda_check(cudaDeviceSynchronize(), "initialize production weights");
    return;
  }

  auto opened = open_regular_file(path);
  if (!opened) fail("open production model bank");
  FileCloser file{opened.value()};
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != s.bank_file_bytes()) {
    fail("production model bank has the wrong byte length");
  }

  std::vector<uint8_t> bytes(s.base_input_bytes());
  read_at(file.fd, ReplayShape::kBankHeaderBytes, bytes.data(), bytes.size(), "read production base input");
  decode_into(bytes, host_base_input);
  base_input_ = DeviceBuffer<int8_t>(s.base_input_bytes(), "allocate production base input");
  base_input_.upload(host_base_input.data(), host_base_input.size(), "copy production base input");

  DeviceBuffer<int8_t> staging(s.layer_weight_bytes(), "allocate canonical weight layer");
  weight_row_sums_ = DeviceBuffer<int32_t>(s.weight_sum_count(), "allocate weight row sums");

  bytes.resize(s.layer_weight_bytes());
  std::vector<int8_t> layer;
  const uint32_t tiles = (s.width + 31) / 32;
  for (uint32_t l = 0; l < s.layers; ++l) {
    read_at(file.fd, s.bank_layer_offset(l), bytes.data(), bytes.size(), "read production weight layer");
    decode_into(bytes, layer);
    if (l == 0) host_first_layer = layer;
    // The blocking copy waits for the previous layer's transpose, which reads the staging layer.
    cuda_check(cudaMemcpy(staging.get(), layer.data(), layer.size(), cudaMemcpyHostToDevice),
               "copy canonical production weight layer");
    launch_kernel(transpose_square_layer, dim3(tiles, tiles), dim3(32, 8), 0, static_cast<const int8_t*>(staging.get()),
                  weights() + uint64_t{l} * s.layer_weight_bytes(), s.width);
    check_last_launch("transpose production weight layer");
  }
  const uint64_t sums = s.weight_sum_count();
  launch_kernel(calculate_weight_row_sums, dim3(static_cast<uint32_t>((sums + 255) / 256)), dim3(256), 0,
                static_cast<const int8_t*>(weights()), weight_row_sums(), s.layers, s.width);
  cuda_check(cudaDeviceSynchronize(), "prepare real production weights");
}

}  // namespace vask::vask_v4_replay
