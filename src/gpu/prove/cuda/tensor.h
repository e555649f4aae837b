// Tensors: `Tensor<T>` on the host, `DeviceTensor<T>` in device memory of a task scope, both
// row-major and contiguous with at most 3 dimensions (the last stride is 1, each earlier stride
// the product of the later sizes; the element count is the product of the sizes).
//
// The device operations (dot product along a dimension, sum over the last dimension,
// transpose) queue their kernels on the tensor's scope and return a new tensor without waiting.
// Their shape violations are fatal with the texts of the library; see cuda/tensor_ops.cpp.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "field/extension.h"
#include "field/koala_bear.h"
#include "gpu/prove/cuda/buffer.h"
#include "gpu/prove/cuda/task.h"

namespace vask::gpu::prove {

using field::kb31_extension_t;
using field::kb31_t;

// Sizes or strides: at most 3 entries.
class Dimensions {
 public:
  static constexpr std::uint32_t MAX = 3;

  Dimensions() = default;
  // More than 3 entries are refused (fatal).
  Dimensions(std::initializer_list<std::uint64_t> values);

  std::uint32_t size() const { return len_; }
  // Entry i; an index out of range is fatal.
  std::uint64_t operator[](std::size_t i) const;
  const std::uint64_t* begin() const { return values_; }
  const std::uint64_t* end() const { return values_ + len_; }

  // The product of the entries (1 for none); fatal ("capacity overflow") past 64 bits.
  std::uint64_t product() const;
  // The entries without entry `dim` (fatal when out of range).
  Dimensions without(std::size_t dim) const;
  // Entry `dim` replaced by `value` (fatal when out of range).
  Dimensions with(std::size_t dim, std::uint64_t value) const;
  // The row-major strides of these sizes.
  Dimensions row_major_strides() const;
  // "[2, 3]".
  std::string debug() const;

  friend bool operator==(const Dimensions& a, const Dimensions& b);

 private:
  void push(std::uint64_t value);
  std::uint64_t values_[MAX] = {};
  std::uint32_t len_ = 0;
};

template <class T>
class Tensor {
 public:
  // `data` holds the elements in row-major order; its length must equal the product of the sizes.
  Tensor(std::vector<T> data, Dimensions sizes)
      : data_(std::move(data)), sizes_(sizes), strides_(sizes.row_major_strides()) {
    if (data_.size() != sizes_.product()) fatal("tensor data length differs from the product of its sizes");
  }

  const std::vector<T>& data() const { return data_; }
  std::vector<T>& data() { return data_; }
  const Dimensions& sizes() const { return sizes_; }
  const Dimensions& strides() const { return strides_; }

 private:
  std::vector<T> data_;
  Dimensions sizes_;
  Dimensions strides_;
};

// A borrowed device tensor: its address, sizes and owning scope.
template <class T>
struct DeviceTensorView {
  const T* data;
  Dimensions sizes;
  const TaskScope* scope;
};

template <class T>
class DeviceTensor {
 public:
  // A tensor of these sizes whose elements the caller's kernels will write.
  static DeviceTensor with_sizes(const Dimensions& sizes, const TaskScope& scope) {
    DeviceBuffer<T> buffer = DeviceBuffer<T>::with_capacity(sizes.product(), scope);
    buffer.set_len(buffer.capacity());
    return DeviceTensor(std::move(buffer), sizes);
  }
  // A tensor of these sizes, every byte zero (the zero field element).
  static DeviceTensor zeros(const Dimensions& sizes, const TaskScope& scope) {
    return DeviceTensor(DeviceBuffer<T>::zeroed(sizes.product(), scope), sizes);
  }

  // A copy of a host tensor with its sizes and strides (failures as for DeviceBuffer).
  static Result<DeviceTensor, CopyError> from_host(const Tensor<T>& host, const TaskScope& scope) {
    auto buffer = DeviceBuffer<T>::from_host_slice(host.data(), scope);
    if (!buffer) return Err{buffer.error()};
    return DeviceTensor(std::move(buffer).value(), host.sizes());
  }

  // The tensor on the host, same sizes and strides; a failed copy is fatal ("CopyError").
  Tensor<T> to_host() const {
    auto host = buffer_.to_host();
    if (!host) fatal("copying a device tensor to the host failed: " + host.error().debug());
    return Tensor<T>(std::move(host).value(), sizes_);
  }
  Tensor<T> copy_to_host() const { return to_host(); }

  // The same elements under other sizes; the element counts must agree (fatal otherwise).
  DeviceTensor reshape(const Dimensions& sizes) && {
    if (sizes.product() != sizes_.product())
      fatal("cannot reshape a tensor of sizes " + sizes_.debug() + " to " + sizes.debug());
    return DeviceTensor(std::move(buffer_), sizes);
  }

  const Dimensions& sizes() const { return sizes_; }
  const Dimensions& strides() const { return strides_; }
  T* data() { return buffer_.data(); }
  const T* data() const { return buffer_.data(); }
  std::uint64_t total_len() const { return buffer_.len(); }
  const DeviceBuffer<T>& buffer() const { return buffer_; }
  const TaskScope& scope() const { return buffer_.scope(); }
  DeviceTensorView<T> view() const { return DeviceTensorView<T>{buffer_.data(), sizes_, &buffer_.scope()}; }

  // Σ over `dim` (0 or 1) of a two-dimensional tensor times the scalars: for dim 1,
  // out[r] = Σ_i self[r, i]·scalars[i]; for dim 0, out[j] = Σ_i self[i, j]·scalars[i].
  template <class S>
  DeviceTensor<kb31_extension_t> dot_along_dim(const DeviceTensor<S>& scalars, std::size_t dim) const;
  // The sums over `dim`, which must be the last dimension.
  DeviceTensor<kb31_extension_t> sum_dim(std::size_t dim) const requires std::same_as<T, kb31_extension_t>;
  // The last two sizes swapped and every leading slice transposed.
  DeviceTensor transpose() const requires std::same_as<T, kb31_t>;

 private:
  DeviceTensor(DeviceBuffer<T> buffer, const Dimensions& sizes)
      : buffer_(std::move(buffer)), sizes_(sizes), strides_(sizes.row_major_strides()) {}

  DeviceBuffer<T> buffer_;
  Dimensions sizes_;
  Dimensions strides_;
};

// The dot product on borrowed views: a base or extension matrix with extension scalars. The
// scalars are any vector ([n], [1, n], [n, 1]); surplus scalars are ignored.
DeviceTensor<kb31_extension_t> dot_along_dim_view(const DeviceTensorView<kb31_t>& matrix,
                                                  const DeviceTensorView<kb31_extension_t>& scalars, std::size_t dim);
DeviceTensor<kb31_extension_t> dot_along_dim_view(const DeviceTensorView<kb31_extension_t>& matrix,
                                                  const DeviceTensorView<kb31_extension_t>& scalars, std::size_t dim);
DeviceTensor<kb31_extension_t> sum_dim(const DeviceTensorView<kb31_extension_t>& tensor, std::size_t dim);
DeviceTensor<kb31_t> transpose(const DeviceTensorView<kb31_t>& tensor);

template <class T>
template <class S>
DeviceTensor<kb31_extension_t> DeviceTensor<T>::dot_along_dim(const DeviceTensor<S>& scalars, std::size_t dim) const {
  return dot_along_dim_view(view(), scalars.view(), dim);
}

template <class T>
DeviceTensor<kb31_extension_t> DeviceTensor<T>::sum_dim(
    std::size_t dim) const requires std::same_as<T, kb31_extension_t> {
  return prove::sum_dim(view(), dim);
}

template <class T>
DeviceTensor<T> DeviceTensor<T>::transpose() const requires std::same_as<T, kb31_t> {
  return prove::transpose(view());
}

}  // namespace vask::gpu::prove
