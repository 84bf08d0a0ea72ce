#include "pcf_tensor/pcf_reductions.h"

#include <cstddef>

#include "pcf/combine.h"
#include "pcf/value_arithmetic.h"
#include "module/interrupt_poll.h"
#include "tensor/max_element.h"
#include "tensor/parallel_dim_reduce.h"

namespace qm {

template <class T>
Tensor<Pcf<T, T>> mean(const Tensor<Pcf<T, T>>& input, std::uint64_t dim, Executor& executor,
                       BlockingWait wait) {
  using P = Pcf<T, T>;
  auto reduce = [](const StridedSlice<P>& x) {
    // One item may fold many Pcfs, or a few long ones: each sum counts the
    // points it went through, so that an interrupted run ends the item at
    // its next poll. One poll serves the whole fold.
    InterruptPoll poll;
    auto sum = [&poll](const P& f, const P& g) {
      P s = combine_with(f, g, [](const Rectangle<T, T>& r) { return value_add(r.f_value, r.g_value); }, poll);
      poll.count(f.points.size() + g.points.size());
      return s;
    };
    const std::size_t n = x.size();
    P acc;
    std::size_t i = 0;
    for (; n - i >= 4; i += 4) acc = sum(acc, sum(sum(x[i], x[i + 1]), sum(x[i + 2], x[i + 3])));
    for (; i < n; ++i) acc = sum(acc, x[i]);
    const T divisor = static_cast<T>(n);
    for (auto& p : acc.points) p.value = p.value / divisor;
    return acc;
  };
  return parallel_dim_reduce<P>(input, dim, reduce, executor, wait);
}

template <class T>
Tensor<T> max_time(const Tensor<Pcf<T, T>>& input, std::uint64_t dim, Executor& executor, BlockingWait wait) {
  auto last_time = [](const Pcf<T, T>& f) { return f.points.empty() ? T(0) : f.points.back().time; };
  auto larger = [](T a, T b) { return b > a ? b : a; };
  return max_element(input, dim, last_time, larger, executor, wait);
}

#define QM_PCF_REDUCTIONS_INSTANTIATE(T)                                                         \
  template Tensor<Pcf<T, T>> mean(const Tensor<Pcf<T, T>>&, std::uint64_t, Executor&, BlockingWait); \
  template Tensor<T> max_time(const Tensor<Pcf<T, T>>&, std::uint64_t, Executor&, BlockingWait);
QM_PCF_REDUCTIONS_INSTANTIATE(float)
QM_PCF_REDUCTIONS_INSTANTIATE(double)
#undef QM_PCF_REDUCTIONS_INSTANTIATE

}  // namespace qm
