#pragma once
// The greatest key along one dimension, through the reduction frame. Each
// slice folds as acc = key(x0), then four keys at a time,
// acc = cmp(acc, cmp(cmp(a, b), cmp(c, d))), then one at a time; cmp(a, b)
// returns the greater of the two, and with a NaN the grouping decides.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "tensor/parallel_dim_reduce.h"

namespace qm {

template <class E, class Key, class Cmp>
auto max_element(const Tensor<E>& input, std::uint64_t dim, Key key, Cmp cmp, Executor& executor,
                 BlockingWait wait = plain_wait) {
  using K = std::invoke_result_t<Key&, const E&>;
  check_reduction_dim(dim, input.ndim());
  if (input.shape[dim] == 0)
    throw std::invalid_argument("Cannot reduce an empty dimension: dimension " + std::to_string(dim) +
                                " has size 0");
  auto reduce = [&key, &cmp](const StridedSlice<E>& x) {
    const std::size_t n = x.size();
    K acc = key(x[0]);
    std::size_t i = 1;
    for (; n - i >= 4; i += 4)
      acc = cmp(acc, cmp(cmp(key(x[i]), key(x[i + 1])), cmp(key(x[i + 2]), key(x[i + 3]))));
    for (; i < n; ++i) acc = cmp(acc, key(x[i]));
    return acc;
  };
  return parallel_dim_reduce<K>(input, dim, reduce, executor, wait);
}

}  // namespace qm
