#include "pcf/parallel_time_sort.h"

#include <algorithm>
#include <utility>

#include "module/executor.h"

namespace qm {

namespace {

// Entries per block, and per piece of a merge: a few milliseconds of work.
constexpr std::size_t kBlock = std::size_t{1} << 16;

template <class T>
bool earlier(const TimedPlace<T>& a, const TimedPlace<T>& b) {
  return time_less(a.time, b.time);
}

// How many of the first d outputs of merging a[0, na) with b[0, nb) come from
// a (a before b among equal times).
template <class T>
std::size_t co_rank(std::size_t d, const TimedPlace<T>* a, std::size_t na, const TimedPlace<T>* b,
                    std::size_t nb) {
  std::size_t lo = d > nb ? d - nb : 0;
  std::size_t hi = std::min(d, na);
  while (lo < hi) {
    const std::size_t i = lo + (hi - lo) / 2;
    if (earlier(b[d - i - 1], a[i]))
      hi = i;
    else
      lo = i + 1;
  }
  return lo;
}

// Output positions [d0, d1) of merging the sorted runs a and b into out.
template <class T>
void merge_piece(const TimedPlace<T>* a, std::size_t na, const TimedPlace<T>* b, std::size_t nb,
                 std::size_t d0, std::size_t d1, TimedPlace<T>* out) {
  const std::size_t i0 = co_rank(d0, a, na, b, nb);
  const std::size_t i1 = co_rank(d1, a, na, b, nb);
  std::merge(a + i0, a + i1, b + (d0 - i0), b + (d1 - i1), out + d0, earlier<T>);
}

}  // namespace

template <class T>
SortedTimes<T> collect_sorted_times(std::size_t n, const TimeSource<T>& source, BlockingWait wait) {
  SortedTimes<T> times(n);
  const std::shared_ptr<CpuPool> pool = Executor::instance().cpu();
  if (n <= kBlock || pool->on_worker()) {
    source(0, n, times.data());
    std::sort(times.data(), times.data() + n, earlier<T>);
    return times;
  }
  SortedTimes<T> other(n);
  TimedPlace<T>* from = times.data();
  TimedPlace<T>* to = other.data();
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  wait_and_rethrow(pool->submit([&] {
                     pool->parallel_for(0, blocks, [&](std::size_t k) {
                       const std::size_t lo = k * kBlock;
                       const std::size_t hi = std::min(lo + kBlock, n);
                       source(lo, hi, from + lo);
                       std::sort(from + lo, from + hi, earlier<T>);
                     });
                     // Each round merges neighbouring sorted runs of `width`
                     // entries; a piece is one block of the output.
                     for (std::size_t width = kBlock; width < n; width *= 2) {
                       pool->parallel_for(0, blocks, [&](std::size_t k) {
                         const std::size_t lo = k * kBlock / (2 * width) * (2 * width);
                         const std::size_t mid = std::min(lo + width, n);
                         const std::size_t hi = std::min(lo + 2 * width, n);
                         const std::size_t d0 = k * kBlock - lo;
                         const std::size_t d1 = std::min(d0 + kBlock, hi - lo);
                         merge_piece(from + lo, mid - lo, from + mid, hi - mid, d0, d1, to + lo);
                       });
                       std::swap(from, to);
                     }
                   }),
                   wait);
  return from == times.data() ? std::move(times) : std::move(other);
}

#define QM_PARALLEL_TIME_SORT_INSTANTIATE(T) \
  template SortedTimes<T> collect_sorted_times(std::size_t, const TimeSource<T>&, BlockingWait);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_PARALLEL_TIME_SORT_INSTANTIATE)
#undef QM_PARALLEL_TIME_SORT_INSTANTIATE

}  // namespace qm
