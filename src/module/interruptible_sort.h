#pragma once
// A sort that answers interrupts: its comparisons count as the work the walks
// poll for (module/interrupt_poll.h), so sorting many millions of items ends
// at the next poll once an interrupt is pending, and on a thread that may let
// others run, lets them run there.
//
// The upper levels of an introsort partition the range themselves, counting
// the items each pass has passed every few thousand swaps, so that a pass
// over tens of millions of items polls inside; ranges of up to kSortLeaf
// items go to std::sort whole (a millisecond or so each), counted by their
// comparisons. Counting each comparison instead slowed the sorts of the
// summaries by a tenth; counting swaps costs nothing measurable. Items that
// compare equivalent may end in another order than std::sort would leave
// them (the order is still a function of the input alone).
//
// A sort that the check ends leaves the range in no particular order: sort
// only scratch that the caller drops when the check throws, and nothing
// Python can read.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>
#include <utility>

#include "module/interrupt_poll.h"

namespace qm {

namespace detail {

inline constexpr std::ptrdiff_t kSortLeaf = std::ptrdiff_t(1) << 14;
inline constexpr int kSwapsPerCount = 1 << 12;

// Moves the median of *a, *b, *c to *result.
template <class It, class Less>
void move_median_to_first(It result, It a, It b, It c, Less& less) {
  using std::iter_swap;
  if (less(*a, *b)) {
    if (less(*b, *c))
      iter_swap(result, b);
    else if (less(*a, *c))
      iter_swap(result, c);
    else
      iter_swap(result, a);
  } else if (less(*a, *c)) {
    iter_swap(result, a);
  } else if (less(*b, *c)) {
    iter_swap(result, c);
  } else {
    iter_swap(result, b);
  }
}

// Hoare's partition of [first, last) around *pivot, which lies before first;
// some item of the range is not below the pivot, and the pivot is not below
// some item, so neither scan runs off the range. The items passed are
// counted as the pass goes (a range already in order is passed in one scan
// without swaps: a pass of predictable comparisons, counted at its end).
template <class It, class Less>
It partition_around(It first, It last, It pivot, Less& less, InterruptPoll& poll) {
  It counted_first = first, counted_last = last;
  int swaps_left = kSwapsPerCount;
  for (;;) {
    while (less(*first, *pivot)) ++first;
    --last;
    while (less(*pivot, *last)) --last;
    if (!(first < last)) break;
    std::iter_swap(first, last);
    ++first;
    if (--swaps_left == 0) {
      poll.count(static_cast<std::size_t>((first - counted_first) + (counted_last - last)));
      counted_first = first;
      counted_last = last;
      swaps_left = kSwapsPerCount;
    }
  }
  poll.count(static_cast<std::size_t>(counted_last - counted_first));
  return first;
}

template <class It, class Less>
void sort_counted(It first, It last, Less& less, InterruptPoll& poll) {
  std::sort(first, last, [&poll, &less](const auto& a, const auto& b) {
    poll.count(1);
    return less(a, b);
  });
}

template <class It, class Less>
void polled_introsort(It first, It last, Less& less, InterruptPoll& poll, int depth) {
  while (last - first > kSortLeaf) {
    if (depth-- == 0) {  // partitions gone bad: std::sort's own fallback takes over
      sort_counted(first, last, less, poll);
      return;
    }
    move_median_to_first(first, first + 1, first + (last - first) / 2, last - 1, less);
    const It cut = partition_around(first + 1, last, first, less, poll);
    polled_introsort(cut, last, less, poll, depth);
    last = cut;
  }
  const auto n = static_cast<std::size_t>(last - first);
  poll.count(n * static_cast<std::size_t>(std::bit_width(n)));  // its comparisons, about
  std::sort(first, last, less);
}

}  // namespace detail

template <class It, class Less>
void interruptible_sort(It first, It last, Less less) {
  InterruptPoll poll;
  const auto n = static_cast<std::size_t>(last - first);
  detail::polled_introsort(first, last, less, poll, 2 * static_cast<int>(std::bit_width(n)));
}

template <class It>
void interruptible_sort(It first, It last) {
  interruptible_sort(first, last, [](const auto& a, const auto& b) { return a < b; });
}

}  // namespace qm
