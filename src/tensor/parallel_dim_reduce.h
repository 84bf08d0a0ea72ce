#pragma once
// The frame of every reduction over one dimension: a new tensor with one
// element per position of the other dimensions (shape (1) when none is
// left), each computed by reduce(slice) from the elements along the reduced
// dimension. The positions are spread over the CPU pool; the caller waits
// with `wait` and gets the first failure of any visit, with its type, after
// every visit has ended. The caller keeps the input alive and unchanged
// during the call.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "module/blocking_wait.h"
#include "module/executor.h"
#include "tensor/tensor.h"
#include "tensor/walk.h"

namespace qm {

// Throws std::out_of_range "Reduction dimension d is out of range for tensor
// of dimension n" unless dim < ndim.
void check_reduction_dim(std::uint64_t dim, std::uint64_t ndim);

// The elements along the reduced dimension at one output position: count
// storage elements, step apart (the step may be 0 or negative).
template <class E>
class StridedSlice {
public:
  StridedSlice(const E* data, std::int64_t first, std::int64_t step, std::size_t count)
      : data_(data), first_(first), step_(step), count_(count) {}

  std::size_t size() const { return count_; }
  const E& operator[](std::size_t k) const {
    return data_[static_cast<std::int64_t>(static_cast<std::uint64_t>(first_) +
                                           static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(step_))];
  }

private:
  const E* data_;
  std::int64_t first_;
  std::int64_t step_;
  std::size_t count_;
};

template <class Out, class In, class F>
Tensor<Out> parallel_dim_reduce(const Tensor<In>& input, std::uint64_t dim, F&& reduce, Executor& executor,
                                BlockingWait wait = plain_wait) {
  std::vector<std::size_t> shape = input.shape;
  check_reduction_dim(dim, shape.size());
  const std::size_t n = shape[dim];
  shape.erase(shape.begin() + static_cast<std::ptrdiff_t>(dim));
  if (shape.empty()) shape.push_back(1);
  Tensor<Out> output(shape, Out());

  std::vector<std::int64_t> strides = input.strides;
  if (input.view_kind == ViewKind::Flat) strides.assign(1, 1);
  const std::int64_t step = strides[dim];
  strides.erase(strides.begin() + static_cast<std::ptrdiff_t>(dim));
  const In* in = input.data.get();
  Out* out = output.data.get();  // row-major from 0: flat number = storage position
  auto visit = [&](const std::vector<std::size_t>& index, std::size_t flat) {
    std::uint64_t first = static_cast<std::uint64_t>(input.offset);
    for (std::size_t k = 0; k < strides.size(); ++k)
      first += static_cast<std::uint64_t>(index[k]) * static_cast<std::uint64_t>(strides[k]);
    out[flat] = reduce(StridedSlice<In>(in, static_cast<std::int64_t>(first), step, n));
  };
  wait_and_rethrow(detail::parallel_walk_shape(shape, visit, executor), wait);
  return output;
}

}  // namespace qm
