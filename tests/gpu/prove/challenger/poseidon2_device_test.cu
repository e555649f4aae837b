// The device computes the host's Poseidon2: the permutation, the leaf sponge and the
// compression, run in kernels with a constant-memory copy of the round constants.
#include <array>
#include <cstdint>
#include <vector>

#include "field/koala_bear.h"
#include "field/poseidon2.h"
#include "field/poseidon2_hash.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/cuda/launch.h"
#include "support.h"
#include "test_util.h"

namespace vask::gpu::prove::test {
namespace {

using field::kb31_t;
using field::Poseidon2Digest;
using field::testing::FieldRng;

static __constant__ field::Poseidon2Constants kDeviceConstants = field::POSEIDON2_CONSTANTS;

using State = std::array<kb31_t, 16>;

__global__ void permute_states(State* states, std::uint64_t count) {
  const std::uint64_t i = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x;
  if (i < count) field::poseidon2_permute(states[i].data(), kDeviceConstants);
}

// One leaf per thread: the sponge over `width` values of row i.
__global__ void hash_leaves(const kb31_t* rows, std::uint64_t width, std::uint64_t count, Poseidon2Digest* out) {
  const std::uint64_t i = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x;
  if (i >= count) return;
  field::LeafSponge sponge = field::LeafSponge::start();
  for (std::uint64_t k = 0; k < width; ++k) sponge.absorb(rows[i * width + k], kDeviceConstants);
  out[i] = sponge.finish(kDeviceConstants);
}

__global__ void compress_pairs(const Poseidon2Digest* in, std::uint64_t count, Poseidon2Digest* out) {
  const std::uint64_t i = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x;
  if (i < count) out[i] = field::poseidon2_compress(in[2 * i], in[2 * i + 1], kDeviceConstants);
}

template <class Out, class... P, class... A>
std::vector<Out> run(void (*kernel)(P...), std::uint64_t threads, std::uint64_t out_count, const TaskScope& scope,
                     A... args) {
  auto out = DeviceBuffer<Out>::with_capacity(out_count, scope);
  out.set_len(out_count);
  EXPECT_TRUE(
      launch_kernel(kernel, dim3(launch_dim((threads + 127) / 128)), dim3(128), 0, scope, args..., out.data()).ok());
  return std::move(out.to_host()).value();
}

TEST(Poseidon2OnDevice, PermutationEqualsTheHost) {
  std::vector<State> states(1001);
  for (int i = 0; i < 16; ++i) states[0][i] = kb31_t::from_canonical(static_cast<std::uint32_t>(i));
  FieldRng rng(1);
  for (std::size_t s = 1; s < states.size(); ++s)
    for (auto& lane : states[s]) lane = rng.base();
  in_scope([&](const TaskScope& scope) {
    auto device = DeviceBuffer<State>::from_host(states, scope);
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(launch_kernel(permute_states, dim3(8), dim3(128), 0, scope, device->data(), device->len()).ok());
    auto permuted = device->to_host();
    ASSERT_TRUE(permuted.ok());
    // The field tests' known answer for the input 0..15.
    const std::array<std::uint32_t, 16> expected = {
        986707630u,  1530413532u, 563118945u, 1636001875u, 1073746324u, 1545357629u, 724076569u, 222337925u,
        1522845793u, 1874643340u, 846287763u, 632024221u,  290755035u,  948889828u,  315129773u, 617098691u};
    for (int i = 0; i < 16; ++i) EXPECT_EQ((*permuted)[0][i].to_canonical(), expected[i]) << "lane " << i;
    for (std::size_t s = 0; s < states.size(); ++s) {
      State host = states[s];
      field::poseidon2_permute(host.data());
      ASSERT_EQ((*permuted)[s], host) << "state " << s;
    }
  });
}

TEST(Poseidon2OnDevice, LeafHashesAndCompressionsEqualTheHost) {
  FieldRng rng(2);
  constexpr std::uint64_t kLeaves = 40;
  in_scope([&](const TaskScope& scope) {
    for (std::uint64_t width : {0u, 1u, 7u, 8u, 9u, 16u}) {
      std::vector<kb31_t> rows(kLeaves * width);
      for (auto& x : rows) x = rng.base();
      auto device_rows = DeviceBuffer<kb31_t>::from_host(rows, scope);
      ASSERT_TRUE(device_rows.ok());
      const std::vector<Poseidon2Digest> leaves =
          run<Poseidon2Digest>(hash_leaves, kLeaves, kLeaves, scope, device_rows->data(), width, kLeaves);
      ASSERT_EQ(leaves.size(), kLeaves);
      for (std::uint64_t i = 0; i < kLeaves; ++i)
        ASSERT_EQ(leaves[i], field::leaf_hash(std::span(rows).subspan(i * width, width)))
            << "width " << width << " leaf " << i;

      auto device_leaves = DeviceBuffer<Poseidon2Digest>::from_host(leaves, scope);
      ASSERT_TRUE(device_leaves.ok());
      const std::vector<Poseidon2Digest> parents =
          run<Poseidon2Digest>(compress_pairs, kLeaves / 2, kLeaves / 2, scope, device_leaves->data(), kLeaves / 2);
      for (std::uint64_t i = 0; i < kLeaves / 2; ++i)
        ASSERT_EQ(parents[i], field::poseidon2_compress(leaves[2 * i], leaves[2 * i + 1])) << "pair " << i;
    }
  });
}

}  // namespace
}  // namespace vask::gpu::prove::test
