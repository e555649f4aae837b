#include "replay/digest.h"

#include <cstring>
#include <mutex>

#include "replay/cuda_check.h"
#include "replay/device_buffer.h"
#include "replay/errors.h"
#include "replay/field.h"
#include "replay/launch.h"

namespace vask::vask_v4_replay::fork_b3 {

const Key& final_activation_key() {
  static std::once_flag once;
  static Key key;
  std::call_once(once, [] {
    uint8_t bytes[64] = {};
    const size_t length = sizeof(kFinalActivationContext) - 1;  // 47
    std::memcpy(bytes, kFinalActivationContext, length);
    uint32_t block[16];
    for (int i = 0; i < 16; ++i) {
      block[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 | uint32_t{bytes[4 * i + 2]} << 16 |
                 uint32_t{bytes[4 * i + 3]} << 24;
    }
    const uint32_t iv[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                            0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};
    uint32_t out[16];
    compress(iv, block, 0, static_cast<uint32_t>(length), kChunkStart | kChunkEnd | kRoot | kDeriveKeyContext, out);
    for (int i = 0; i < 8; ++i) key.words[i] = out[i];
  });
  return key;
}

__global__ void chunk_cvs(const uint32_t* values, const uint32_t* challenges, uint32_t count, uint32_t chunks, Key key,
                          uint32_t* chaining_values, uint32_t* flag) {
  const uint32_t chunk = 128 * blockIdx.x + threadIdx.x;
  const uint32_t item = blockIdx.y;
  if (chunk >= chunks) return;
  const uint64_t message_words = uint64_t{count} + 10;
  const uint64_t first = uint64_t{chunk} * 256;
  const uint64_t end = first + 256 < message_words ? first + 256 : message_words;
  const uint32_t present = static_cast<uint32_t>(end - first);
  const uint32_t blocks = (present + 15) / 16;
  const uint32_t* item_values = values + uint64_t{item} * count;
  const uint32_t* item_challenge = challenges + uint64_t{item} * 8;
  uint32_t cv[8];
  for (int i = 0; i < 8; ++i) cv[i] = key.words[i];
  bool noncanonical = false;
  for (uint32_t j = 0; j < blocks; ++j) {
    uint32_t block[16];
    uint32_t words_in_block = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      const uint64_t w = first + 16 * j + i;
      uint32_t word = 0;
      if (w >= message_words) {
        word = 0;
      } else if (w < 8) {
        word = item_challenge[w];
      } else if (w == 8) {
        word = count;
      } else if (w == 9) {
        word = 0;
      } else {
        word = item_values[w - 10];
        if (word > kModulus - 1) noncanonical = true;
      }
      if (w < message_words) ++words_in_block;
      block[i] = word;
    }
    uint32_t flags = kDeriveKeyMaterial;
    if (j == 0) flags |= kChunkStart;
    if (j + 1 == blocks) flags |= kChunkEnd;
    uint32_t out[16];
    compress(cv, block, chunk, 4 * words_in_block, flags, out);
    for (int i = 0; i < 8; ++i) cv[i] = out[i];
  }
  uint32_t* destination = chaining_values + (uint64_t{item} * chunks + chunk) * 8;
  for (int i = 0; i < 8; ++i) destination[i] = cv[i];
  if (noncanonical) atomicOr(flag, 1u);
}

// 1,024 threads per block leave 64 registers per thread; the bound makes the compiler keep to
// them instead of every digest launch failing for want of registers at run time.
__global__ void __launch_bounds__(1024)
    tree_root(uint32_t* chaining_values, uint32_t chunks, Key key, uint32_t* digests) {
  const uint32_t item = blockIdx.x;
  const uint32_t t = threadIdx.x;
  uint32_t* cvs = chaining_values + uint64_t{item} * chunks * 8;
  for (uint32_t m = chunks - 1; m > 1; m /= 2) {
    uint32_t parent[16];
    const bool active = t < m / 2;
    if (active) {
      uint32_t block[16];
      for (int i = 0; i < 16; ++i) block[i] = cvs[uint64_t{2 * t} * 8 + i];
      compress(key.words, block, 0, 64, kParent | kDeriveKeyMaterial, parent);
    }
    __syncthreads();
    if (active) {
      for (int i = 0; i < 8; ++i) cvs[uint64_t{t} * 8 + i] = parent[i];
    }
    __syncthreads();
  }
  if (t == 0) {
    uint32_t block[16];
    for (int i = 0; i < 8; ++i) {
      block[i] = cvs[i];
      block[8 + i] = cvs[uint64_t{chunks - 1} * 8 + i];
    }
    uint32_t out[16];
    compress(key.words, block, 0, 64, kParent | kRoot | kDeriveKeyMaterial, out);
    for (int i = 0; i < 8; ++i) digests[uint64_t{item} * 8 + i] = out[i];
  }
}

std::vector<uint8_t> final_activation_digests(const uint32_t* device_values, uint32_t items, uint32_t count,
                                              std::span<const uint8_t> challenges) {
  if (challenges.size() != uint64_t{items} * 32) fail("final activation digest needs one 32-byte challenge per item");
  const uint64_t message_words = uint64_t{count} + 10;
  const uint32_t chunks = static_cast<uint32_t>((message_words + 255) / 256);
  const uint32_t tree = chunks - 1;
  if (chunks < 2 || tree > 2'048 || (tree & (tree - 1)) != 0) {
    fail("final activation digest is defined for 2^k + 1 chunks only");
  }
  std::vector<uint32_t> words(uint64_t{items} * 8);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = uint32_t{challenges[4 * i]} | uint32_t{challenges[4 * i + 1]} << 8 |
               uint32_t{challenges[4 * i + 2]} << 16 | uint32_t{challenges[4 * i + 3]} << 24;
  }
  const Key key = final_activation_key();
  DeviceBuffer<uint32_t> device_challenges(words.size(), "allocate digest challenges");
  DeviceBuffer<uint32_t> chaining_values(uint64_t{items} * chunks * 8, "allocate digest chaining values");
  DeviceBuffer<uint32_t> digests(uint64_t{items} * 8, "allocate digests");
  DeviceBuffer<uint32_t> flag(1, "allocate digest flag");
  cuda_check(cudaMemset(flag.get(), 0, sizeof(uint32_t)), "clear digest flag");
  device_challenges.upload(words.data(), words.size(), "copy digest challenges");
  launch_kernel(chunk_cvs, dim3((chunks + 127) / 128, items), dim3(128), 0, device_values,
                static_cast<const uint32_t*>(device_challenges.get()), count, chunks, key, chaining_values.get(),
                flag.get());
  launch_kernel(tree_root, dim3(items), dim3(1'024), 0, chaining_values.get(), chunks, key, digests.get());
  check_last_launch("launch BLAKE3 digest kernels");
  std::vector<uint32_t> result(digests.size());
  digests.download(result.data(), result.size(), "copy digests");
  uint32_t noncanonical = 0;
  flag.download(&noncanonical, 1, "copy digest flag");
  if (noncanonical != 0) fail("final activation contains a noncanonical field value");
  std::vector<uint8_t> bytes(result.size() * 4);
  for (size_t i = 0; i < result.size(); ++i) {
    for (int k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<uint8_t>(result[i] >> (8 * k));
  }
  return bytes;
}

}  // namespace vask::vask_v4_replay::fork_b3
