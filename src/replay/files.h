// What the replay worker reads from and writes to disk: replay coefficients (one nonce or a
// batch), search challenges, final activations, dynamic traces and final digests.
//
// Inputs are read by size-bounded readers (regular files only, refused by length before they are
// read). Outputs are regular files created or truncated in place; a failed write or close is an
// error, so a caller never reports success over a partial file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "replay/shape.h"

namespace vask::vask_v4_replay {

// (layers + 1) x 20 coefficients widened to u32; no path gives the synthetic coefficients.
std::vector<uint32_t> load_coefficients(const std::optional<std::string>& path, uint32_t layers);

// n x (layers + 1) x 20 coefficients of a batch of n (1 to 64) nonces.
std::vector<uint32_t> load_coefficient_batch(const std::optional<std::string>& path, uint32_t layers, uint32_t n);

// Exactly n x 32 challenge-digest bytes.
std::vector<uint8_t> read_search_challenges(const std::string& path, uint32_t n);

// An output file opened for writing (created or truncated), closed with a check. Only a regular
// file is written: a FIFO, a device or a final symbolic link at the path is refused.
class OutputFile {
 public:
  // `create_what` is the step text of a failed creation or a refused path.
  OutputFile(const std::string& path, const char* create_what);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();
  // Writes all bytes or raises `what`.
  void write(const void* data, size_t size, const char* what);
  // Closes the file; a failed close raises "close V4 output file".
  void close();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Appends `count` device u32 values to the file through one host buffer of at most 16 MiB.
void append_device_u32(OutputFile& file, const uint32_t* device_values, uint64_t count);

// Writes OUTPUT-final-activation.bin from `count` device values and prints its report line;
// without a prefix nothing happens.
void write_final_activation(const std::optional<std::string>& prefix, const uint32_t* device_values, uint64_t count);

// Full-mode outputs: the final activation (canonical), then the traces converted in place to
// Montgomery form and written as three bank files. `preactivations` holds `layers` slots and
// `activations` layers + 1 slots of `per_slot` values each.
void write_replay_outputs(const std::optional<std::string>& prefix, uint32_t* preactivations, uint32_t* activations,
                          const ReplayShape& shape);

// Writes OUTPUT-final-digest.bin (n x 32 bytes in one piece) and returns its path.
std::string write_final_digest_file(const std::string& prefix, const std::vector<uint8_t>& digests);

// All bytes of a file ("open fused self-check output" when it cannot be opened).
std::vector<uint8_t> read_whole_file(const std::string& path);

}  // namespace vask::vask_v4_replay
