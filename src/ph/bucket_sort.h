#pragma once
// Sorting by a real value spread over a range, such as distances: one
// counting pass puts the items into buckets of equal width by value, and
// each bucket is then sorted alone. Items of equal value share a bucket, so
// any order that refines the order of values comes out whole. Far cheaper
// than a comparison sort of everything when the values are spread, and the
// buckets can be sorted in parallel, or only when reached.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "ph/parallel_loop.h"

namespace qm::ph {

// The bucket of a value among `count` buckets of equal width over
// [lo, hi]; values at or below lo (-infinity included) go to the first,
// values at or above hi (+infinity included) to the last. Never decreases
// as the value grows.
class ValueBuckets {
public:
  ValueBuckets(double lo, double hi, std::size_t count)
      : lo_(lo), hi_(hi), count_(std::max<std::size_t>(count, 1)) {
    scale_ = hi > lo ? static_cast<double>(count_) / (hi - lo) : 0.0;
    if (!(scale_ < std::numeric_limits<double>::infinity())) scale_ = 0.0;
  }

  std::size_t count() const noexcept { return count_; }

  std::size_t of(double value) const noexcept {
    if (!(value > lo_)) return 0;
    if (!(value < hi_)) return count_ - 1;
    const double x = (value - lo_) * scale_;
    return x < static_cast<double>(count_) ? static_cast<std::size_t>(x) : count_ - 1;
  }

private:
  double lo_, hi_;
  std::size_t count_;
  double scale_;
};

// Sorts items by `less`, where less(a, b) implies value(a) <= value(b) and
// no value is NaN: buckets of about `per_bucket` items, each sorted alone,
// on `loop` when one is given. `scratch` is working space.
template <class T, class Value, class Less>
void bucket_sort(std::vector<T>& items, std::vector<T>& scratch, Value value, Less less,
                 std::size_t per_bucket, const ParallelLoop* loop = nullptr) {
  const std::size_t size = items.size();
  if (size < 2 * per_bucket) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  // The range of the finite values.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const T& item : items) {
    const double v = value(item);
    if (v > -std::numeric_limits<double>::infinity() && v < lo) lo = v;
    if (v < std::numeric_limits<double>::infinity() && v > hi) hi = v;
  }
  const ValueBuckets buckets(lo, hi, size / per_bucket);
  std::vector<std::size_t> start(buckets.count() + 1, 0);
  for (const T& item : items) ++start[buckets.of(value(item)) + 1];
  for (std::size_t b = 0; b < buckets.count(); ++b) start[b + 1] += start[b];
  scratch.resize(size);
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (const T& item : items) scratch[fill[buckets.of(value(item))]++] = item;
  }
  items.swap(scratch);
  const auto sort_buckets = [&](std::size_t first, std::size_t last) {
    for (std::size_t b = first; b < last; ++b)
      std::sort(items.begin() + static_cast<std::ptrdiff_t>(start[b]),
                items.begin() + static_cast<std::ptrdiff_t>(start[b + 1]), less);
  };
  if (loop) {
    (*loop)(0, buckets.count(), sort_buckets);
  } else {
    sort_buckets(0, buckets.count());
  }
}

}  // namespace qm::ph
