// Device buffers and tensors: empty containers, copies both ways, shapes, pinned host memory.
#include <cstdint>
#include <cstring>
#include <vector>

#include "field/extension.h"
#include "field/koala_bear.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/cuda/pinned.h"
#include "gpu/prove/cuda/tensor.h"
#include "support.h"
#include "test_util.h"

namespace vask::gpu::prove::test {
namespace {

using field::testing::FieldRng;

__global__ void double_each(std::uint32_t* data, std::uint64_t n) {
  std::uint64_t i = std::uint64_t{blockIdx.x} * blockDim.x + threadIdx.x;
  if (i < n) data[i] *= 2;
}

template <class T>
void expect_empty_upload(const TaskScope& scope) {
  auto buffer = DeviceBuffer<T>::from_host_slice({}, scope);
  ASSERT_TRUE(buffer.ok());
  EXPECT_EQ(buffer->len(), 0u);
  EXPECT_EQ(buffer->capacity(), 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()), alignof(T));
  EXPECT_EQ(pool_bytes_in_use(), 0u) << "nothing allocated";
  auto back = buffer->to_host();
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->empty());
}

TEST(DeviceBuffer, ZeroElementsAllocateNothingAndPointAtTheAlignment) {
  in_scope([](const TaskScope& scope) {
    expect_empty_upload<std::uint8_t>(scope);
    expect_empty_upload<field::kb31_t>(scope);
    expect_empty_upload<field::kb31_extension_t>(scope);
    expect_empty_upload<std::uint64_t>(scope);
    auto tensor =
        DeviceTensor<field::kb31_extension_t>::from_host(Tensor<field::kb31_extension_t>({}, Dimensions{0, 3}), scope);
    ASSERT_TRUE(tensor.ok());
    EXPECT_EQ(tensor->total_len(), 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tensor->data()), 4u);
    EXPECT_EQ(pool_bytes_in_use(), 0u);
  });
}

TEST(DeviceBuffer, FiveByteSliceRoundTrips) {
  in_scope([](const TaskScope& scope) {
    const std::vector<std::uint8_t> bytes = {0, 1, 0x80, 0xfe, 0xff};
    auto buffer = DeviceBuffer<std::uint8_t>::from_host_slice(bytes, scope);
    ASSERT_TRUE(buffer.ok());
    EXPECT_EQ(buffer->capacity(), 5u);
    EXPECT_EQ(buffer->len(), 5u);
    EXPECT_EQ(pool_bytes_in_use(), 5u);
    auto back = buffer->to_host();
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, bytes);
  });
  EXPECT_EQ(pool_bytes_in_use(), 0u) << "the buffer freed its memory when dropped";
}

TEST(DeviceBuffer, FieldValuesRoundTripBitForBit) {
  FieldRng rng(1);
  std::vector<field::kb31_t> base = {field::kb31_t::zero(), field::kb31_t::one(),
                                     field::kb31_t::from_canonical(field::KB31_MODULUS - 1)};
  std::vector<field::kb31_extension_t> ext = {field::kb31_extension_t::zero(), field::kb31_extension_t::one()};
  std::vector<std::uint64_t> wide = {0, UINT64_MAX, 0x0123456789abcdefull};
  for (int i = 0; i < 300; ++i) {
    base.push_back(rng.base());
    ext.push_back(rng.ext());
    wide.push_back(static_cast<std::uint64_t>(rng.canonical()) << 31 ^ rng.canonical());
  }
  in_scope([&](const TaskScope& scope) {
    auto b = DeviceBuffer<field::kb31_t>::from_host(base, scope)->to_host();
    auto e = DeviceBuffer<field::kb31_extension_t>::from_host(ext, scope)->to_host();
    auto w = DeviceBuffer<std::uint64_t>::from_host(wide, scope)->to_host();
    ASSERT_TRUE(b.ok() && e.ok() && w.ok());
    ASSERT_EQ(b->size(), base.size());
    ASSERT_EQ(e->size(), ext.size());
    EXPECT_EQ(std::memcmp(b->data(), base.data(), base.size() * sizeof(field::kb31_t)), 0);
    EXPECT_EQ(std::memcmp(e->data(), ext.data(), ext.size() * sizeof(field::kb31_extension_t)), 0);
    EXPECT_EQ(*w, wide);
  });
}

TEST(DeviceBuffer, ToHostSeesTheKernelsQueuedBeforeIt) {
  std::vector<std::uint32_t> values(1000);
  for (std::uint32_t i = 0; i < values.size(); ++i) values[i] = i;
  in_scope([&](const TaskScope& scope) {
    auto buffer = DeviceBuffer<std::uint32_t>::from_host(values, scope);
    ASSERT_TRUE(buffer.ok());
    ASSERT_EQ(vask::gpu::launch(double_each, dim3(4), dim3(256), 0, scope.stream(), buffer->data(), buffer->len()),
              cudaSuccess);
    auto back = buffer->to_host();
    ASSERT_TRUE(back.ok());
    for (std::uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ((*back)[i], 2 * i);
  });
}

TEST(DeviceTensor, KeepsRowMajorSizesAndStrides) {
  struct Case {
    Dimensions sizes;
    Dimensions strides;
  } cases[] = {
      {Dimensions{6}, Dimensions{1}},
      {Dimensions{2, 3}, Dimensions{3, 1}},
      {Dimensions{1, 6}, Dimensions{6, 1}},
      {Dimensions{2, 3, 4}, Dimensions{12, 4, 1}},
  };
  FieldRng rng(2);
  in_scope([&](const TaskScope& scope) {
    for (const Case& c : cases) {
      std::vector<field::kb31_extension_t> data(c.sizes.product());
      for (auto& x : data) x = rng.ext();
      Tensor<field::kb31_extension_t> host(data, c.sizes);
      EXPECT_EQ(host.strides(), c.strides) << c.sizes.debug();
      auto device = DeviceTensor<field::kb31_extension_t>::from_host(host, scope);
      ASSERT_TRUE(device.ok());
      EXPECT_EQ(device->sizes(), c.sizes);
      EXPECT_EQ(device->strides(), c.strides);
      EXPECT_EQ(device->total_len(), data.size());
      Tensor<field::kb31_extension_t> back = device->to_host();
      EXPECT_EQ(back.sizes(), c.sizes);
      EXPECT_EQ(back.strides(), c.strides);
      EXPECT_EQ(back.data(), data) << c.sizes.debug();
    }
  });
}

TEST(DeviceTensor, RefusesBrokenShapes) {
  EXPECT_DEATH((void)Dimensions({1, 2, 3, 4}), "fatal: a tensor has at most 3 dimensions");
  EXPECT_DEATH((void)Tensor<std::uint32_t>(std::vector<std::uint32_t>(5), Dimensions{2, 3}),
               "tensor data length differs");
  EXPECT_DEATH((void)Dimensions({2, 3})[2], "dimension 2 out of range");
  EXPECT_EQ(Dimensions({2, 3, 5}).debug(), "[2, 3, 5]");
  EXPECT_EQ(Dimensions({2, 3, 5}).without(1), Dimensions({2, 5}));
}

TEST(DeviceBuffer, ByteCountBeyondSignedSixtyFourBitsIsFatal) {
  in_scope([](const TaskScope& scope) {
    EXPECT_DEATH((void)DeviceBuffer<field::kb31_extension_t>::with_capacity(std::uint64_t{1} << 59, scope),
                 "fatal: capacity overflow");
    EXPECT_DEATH((void)DeviceBuffer<std::uint8_t>::with_capacity(std::uint64_t{1} << 63, scope),
                 "fatal: capacity overflow");
  });
}

TEST(PinnedAllocator, AllocatesWritableHostMemory) {
  PinnedAllocation a = PinnedAllocator::allocate(1 << 16, 16);
  ASSERT_NE(a.ptr, nullptr);
  EXPECT_EQ(a.size, 1u << 16);
  std::memset(a.ptr, 0x5a, a.size);
  EXPECT_EQ(static_cast<unsigned char*>(a.ptr)[a.size - 1], 0x5a);
  PinnedAllocator::deallocate(a.ptr);
}

}  // namespace
}  // namespace vask::gpu::prove::test
