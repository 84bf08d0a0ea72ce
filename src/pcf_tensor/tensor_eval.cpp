#include "pcf_tensor/tensor_eval.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "module/executor.h"
#include "module/runtime_settings.h"
#include "pcf/pcf_eval.h"
#include "tensor/walk.h"

namespace qm {

namespace {

// Visits every Pcf index of the tensor, serially below the threshold and on
// the CPU pool from it on.
template <class E, class Visit>
void run_visits(const Tensor<E>& tensor, std::uint64_t work, const Visit& visit, BlockingWait wait) {
  const std::uint64_t threshold = RuntimeSettings::parallel_eval_threshold;
  if (work < threshold) {
    walk(tensor, visit);
    return;
  }
  wait_and_rethrow(parallel_walk_async(tensor, visit, Executor::instance()), wait);
}

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t p;
  return __builtin_mul_overflow(a, b, &p) ? std::numeric_limits<std::uint64_t>::max() : p;
}

}  // namespace

template <class T, class V>
void tensor_eval(const Tensor<Pcf<T, V>>& tensor, T t, const StridedArray<V>& out, BlockingWait wait) {
  const std::size_t count = tensor.element_count();
  if (count == 0) return;
  run_visits(tensor, count, [&](const std::vector<std::size_t>& i) {
    out.store(out.position(i), value_at(tensor.element(i), t));
  }, wait);
}

template <class T, class V>
void tensor_eval(const Tensor<Pcf<T, V>>& tensor, const StridedArray<const T>& times,
                 const StridedArray<V>& out, BlockingWait wait) {
  const std::size_t count = tensor.element_count();
  const std::size_t n = detail::checked_element_count(times.shape);
  if (count == 0 || n == 0) return;

  // Each time with the offset of its place within one Pcf's block of out.
  const std::size_t lead = tensor.ndim();
  SortedTimes<T, std::int64_t> sorted;
  sorted.reserve(n);
  walk_shape(times.shape, [&](const std::vector<std::size_t>& m) {
    sorted.emplace_back(times.load(times.position(m)), out.position(m, lead));
  });
  sort_times(sorted);

  run_visits(tensor, saturating_product(count, n), [&](const std::vector<std::size_t>& i) {
    const std::int64_t row = out.position(i);
    sweep_sorted_times(tensor.element(i), sorted,
                       [&](std::int64_t place, V v) { out.store(row + place, v); });
  }, wait);
}

#define QM_TENSOR_EVAL_INSTANTIATE(V)                                                      \
  template void tensor_eval(const Tensor<Pcf<V, V>>&, V, const StridedArray<V>&, BlockingWait); \
  template void tensor_eval(const Tensor<Pcf<V, V>>&, const StridedArray<const V>&,        \
                            const StridedArray<V>&, BlockingWait);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_TENSOR_EVAL_INSTANTIATE)
#undef QM_TENSOR_EVAL_INSTANTIATE

}  // namespace qm
