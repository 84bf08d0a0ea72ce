#pragma once
// The greatest key along one dimension, through the reduction frame. Each
// slice folds as acc = key(x0), then four keys at a time,
// acc = cmp(acc, cmp(cmp(a, b), cmp(c, d))), then one at a time; cmp(a, b)
// returns the greater of the two, and with a NaN the grouping decides.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "module/interrupt_poll.h"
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
    // A slice may be long (a broadcast view): the fold polls between runs
    // of whole groups of four, so that a stopped run ends at its next poll.
    InterruptPoll poll;
    K acc = key(x[0]);
    std::size_t i = 1;
    while (n - i >= 4) {
      const std::size_t from = i;
      const std::size_t to = i + (std::max<std::size_t>(poll.span(n - i), 4) & ~std::size_t{3});
      for (; i < to; i += 4)
        acc = cmp(acc, cmp(cmp(key(x[i]), key(x[i + 1])), cmp(key(x[i + 2]), key(x[i + 3]))));
      poll.count(to - from);
    }
    for (; i < n; ++i) acc = cmp(acc, key(x[i]));
    return acc;
  };
  return parallel_dim_reduce<K>(input, dim, reduce, executor, wait);
}

}  // namespace qm
