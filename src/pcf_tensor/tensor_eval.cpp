#include "pcf_tensor/tensor_eval.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "module/executor.h"
#include "module/interrupt_poll.h"
#include "module/runtime_settings.h"
#include "pcf/parallel_time_sort.h"
#include "pcf/pcf_eval.h"
#include "tensor/walk.h"

namespace qm {

namespace {

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t p;
  return __builtin_mul_overflow(a, b, &p) ? std::numeric_limits<std::uint64_t>::max() : p;
}

// Times per item of a parallel evaluation at many times: an item sweeps one
// Pcf over one block of the sorted times, so that a few Pcfs at many times
// spread over the pool, and an interrupt waits only for short items.
constexpr std::size_t kTimesPerItem = std::size_t{1} << 16;

// Calls visit(i, lo, hi) for every Pcf index i of the tensor and every block
// [lo, hi) of its `times` times: on the calling thread (one block, polling for
// interrupts by the times evaluated) when the work is below the threshold,
// else on the CPU pool.
template <class E, class Visit>
void run_visits(const Tensor<E>& tensor, std::size_t count, std::size_t times, const Visit& visit,
                BlockingWait wait) {
  const std::uint64_t threshold = RuntimeSettings::parallel_eval_threshold;
  if (saturating_product(count, times) < threshold) {
    InterruptPoll poll;
    walk(tensor, [&](const std::vector<std::size_t>& i) {
      visit(i, 0, times);
      poll.count(times);
    });
    return;
  }
  const std::size_t blocks = (times + kTimesPerItem - 1) / kTimesPerItem;
  if (blocks == 1) {
    wait_and_rethrow(parallel_walk_async(
                         tensor, [&](const std::vector<std::size_t>& i) { visit(i, 0, times); },
                         Executor::instance()),
                     wait);
    return;
  }
  std::vector<std::size_t> items = tensor.shape;
  items.push_back(blocks);
  wait_and_rethrow(detail::parallel_walk_shape(
                       std::move(items),
                       [&](const std::vector<std::size_t>& item, std::size_t) {
                         const std::size_t lo = item.back() * kTimesPerItem;
                         const std::vector<std::size_t> i(item.begin(), item.end() - 1);
                         visit(i, lo, std::min(lo + kTimesPerItem, times));
                       },
                       Executor::instance()),
                   wait);
}

}  // namespace

template <class T, class V>
void tensor_eval(const Tensor<Pcf<T, V>>& tensor, T t, const StridedArray<V>& out, BlockingWait wait) {
  const std::size_t count = tensor.element_count();
  if (count == 0) return;
  run_visits(tensor, count, 1, [&](const std::vector<std::size_t>& i, std::size_t, std::size_t) {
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
  // Many times take long enough to collect and sort that this is awaited
  // like the evaluation.
  const std::size_t lead = tensor.ndim();
  const SortedTimes<T> sorted = collect_sorted_times<T>(
      n,
      [&](std::size_t lo, std::size_t hi, TimedPlace<T>* dst) {
        std::vector<std::size_t> m = detail::unravel_index(lo, times.shape);
        for (std::size_t k = lo; k < hi; ++k, detail::next_index(m, times.shape))
          *dst++ = {times.load(times.position(m)), out.position(m, lead)};
      },
      wait);

  run_visits(tensor, count, n, [&](const std::vector<std::size_t>& i, std::size_t lo, std::size_t hi) {
    const std::int64_t row = out.position(i);
    sweep_sorted_times(tensor.element(i), sorted.view().subspan(lo, hi - lo),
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
