#pragma once
// Sorting by a real value spread over a range, such as distances: one
// counting pass puts the items into buckets of equal width by value, and
// each bucket is then sorted alone. Items of equal value share a bucket, so
// any order that refines the order of values comes out whole. Far cheaper
// than a comparison sort of everything when the values are spread, and
// every pass can be split over threads.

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

namespace detail {

// At most this many buckets at a time, so that the places the counting
// sort writes to stay in cache; larger buckets are bucketed again.
constexpr std::size_t kMaxBuckets = 1024;

// Bucketing deeper than this sorts instead: values crowded into a narrow
// range would split off few items at each level.
constexpr int kMaxDepth = 4;

// Sorts [first, last) of items, scratch of the same size as working space.
template <class T, class Value, class Less>
void bucket_sort_range(T* first, T* last, T* scratch, Value& value, Less& less,
                       std::size_t per_bucket, int depth = 0) {
  const auto size = static_cast<std::size_t>(last - first);
  if (size < 2 * per_bucket || depth == kMaxDepth) {
    std::sort(first, last, less);
    return;
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double lo = kInf, hi = -kInf;
  for (const T* p = first; p != last; ++p) {
    const double v = value(*p);
    if (v > -kInf && v < lo) lo = v;
    if (v < kInf && v > hi) hi = v;
  }
  if (!(hi > lo)) {  // equal values
    std::sort(first, last, less);
    return;
  }
  const ValueBuckets buckets(lo, hi, std::min(size / per_bucket, kMaxBuckets));
  const std::size_t nb = buckets.count();
  std::vector<std::size_t> start(nb + 1, 0);
  for (const T* p = first; p != last; ++p) ++start[buckets.of(value(*p)) + 1];
  for (std::size_t b = 0; b < nb; ++b) start[b + 1] += start[b];
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  for (const T* p = first; p != last; ++p) scratch[fill[buckets.of(value(*p))]++] = *p;
  std::copy(scratch, scratch + size, first);
  for (std::size_t b = 0; b < nb; ++b)
    bucket_sort_range(first + start[b], first + start[b + 1], scratch + start[b], value, less,
                      per_bucket, depth + 1);
}

}  // namespace detail

// Sorts items by `less`, where less(a, b) implies value(a) <= value(b) and
// no value is NaN: into buckets by value, each bucketed again while larger
// than about `per_bucket` items, the last ones sorted alone. With a loop,
// the items are cut into parts that are counted and placed at once, and
// the first buckets are sorted at once. `scratch` is working space.
template <class T, class Value, class Less>
void bucket_sort(std::vector<T>& items, std::vector<T>& scratch, Value value, Less less,
                 std::size_t per_bucket, const ParallelLoop* loop = nullptr) {
  constexpr std::size_t kPartSize = std::size_t(1) << 15;
  const std::size_t size = items.size();
  scratch.resize(size);
  const std::size_t parts =
      loop ? std::min<std::size_t>(64, (size + kPartSize - 1) / kPartSize) : 1;
  if (parts < 2) {
    detail::bucket_sort_range(items.data(), items.data() + size, scratch.data(), value, less,
                              per_bucket);
    return;
  }
  const auto each_part = [&](auto&& body) {
    (*loop)(0, parts, [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) body(k, k * size / parts, (k + 1) * size / parts);
    });
  };
  // The range of the finite values.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> lows(parts, kInf), highs(parts, -kInf);
  each_part([&](std::size_t k, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const double v = value(items[i]);
      if (v > -kInf && v < lows[k]) lows[k] = v;
      if (v < kInf && v > highs[k]) highs[k] = v;
    }
  });
  const ValueBuckets buckets(*std::min_element(lows.begin(), lows.end()),
                             *std::max_element(highs.begin(), highs.end()),
                             std::min(size / per_bucket, detail::kMaxBuckets));
  const std::size_t nb = buckets.count();
  // Where each part's items of each bucket go.
  std::vector<std::size_t> place(parts * nb, 0);
  each_part([&](std::size_t k, std::size_t first, std::size_t last) {
    std::size_t* mine = place.data() + k * nb;
    for (std::size_t i = first; i < last; ++i) ++mine[buckets.of(value(items[i]))];
  });
  std::vector<std::size_t> start(nb + 1, 0);
  for (std::size_t b = 0, at = 0; b < nb; ++b) {
    start[b] = at;
    for (std::size_t k = 0; k < parts; ++k) {
      const std::size_t c = place[k * nb + b];
      place[k * nb + b] = at;
      at += c;
    }
  }
  start[nb] = size;
  each_part([&](std::size_t k, std::size_t first, std::size_t last) {
    std::size_t* mine = place.data() + k * nb;
    for (std::size_t i = first; i < last; ++i)
      scratch[mine[buckets.of(value(items[i]))]++] = items[i];
  });
  items.swap(scratch);
  (*loop)(0, nb, [&](std::size_t first, std::size_t last) {
    for (std::size_t b = first; b < last; ++b)
      detail::bucket_sort_range(items.data() + start[b], items.data() + start[b + 1],
                                scratch.data() + start[b], value, less, per_bucket, 1);
  });
}

}  // namespace qm::ph
