#pragma once
// Collecting and sorting many times, each with the place where its value
// goes, by time_less on the CPU pool: blocks are filled and sorted in
// parallel, then merged pairwise round by round, each merge cut into
// block-sized pieces that run in parallel too. Every piece is short, so a
// caller that waits with a wait answering interrupts (and releasing the GIL
// meanwhile) is answered within a few milliseconds; the times are private
// until returned. Few times, or a caller on a pool worker, are collected and
// sorted on the calling thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

#include "module/blocking_wait.h"
#include "pcf/pcf.h"
#include "pcf/pcf_eval.h"

namespace qm {

template <class T>
class SortedTimes {
public:
  // n unset entries: the first writes touch the memory, on the workers.
  explicit SortedTimes(std::size_t n) : data_(new TimedPlace<T>[n]), size_(n) {}

  TimedPlace<T>* data() { return data_.get(); }
  std::span<const TimedPlace<T>> view() const { return {data_.get(), size_}; }

private:
  std::unique_ptr<TimedPlace<T>[]> data_;
  std::size_t size_;
};

// Writes the entries lo .. hi - 1 to out[0 .. hi - lo). It may run on pool
// workers, in parallel for disjoint ranges.
template <class T>
using TimeSource = std::function<void(std::size_t lo, std::size_t hi, TimedPlace<T>* out)>;

template <class T>
SortedTimes<T> collect_sorted_times(std::size_t n, const TimeSource<T>& source, BlockingWait wait);

#define QM_PARALLEL_TIME_SORT_EXTERN(T) \
  extern template SortedTimes<T> collect_sorted_times(std::size_t, const TimeSource<T>&, BlockingWait);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_PARALLEL_TIME_SORT_EXTERN)
#undef QM_PARALLEL_TIME_SORT_EXTERN

}  // namespace qm
