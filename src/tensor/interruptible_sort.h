#pragma once
// std::sort that answers interrupts: its comparisons count as the work the
// walks poll for (tensor/interrupt_poll.h), so sorting many millions of items
// ends at the next poll once an interrupt is pending, and on a thread that may
// let others run, lets them run there. The order and the result are those of
// std::sort with the same comparison.
//
// A sort that the check ends leaves the range in no particular state (an
// item may be missing and another there twice): sort only scratch that the
// caller drops when the check throws, and nothing Python can read.

#include <algorithm>

#include "tensor/interrupt_poll.h"

namespace qm {

template <class It, class Less>
void interruptible_sort(It first, It last, Less less) {
  InterruptPoll poll;
  std::sort(first, last, [&poll, &less](const auto& a, const auto& b) {
    poll.count(1);
    return less(a, b);
  });
}

template <class It>
void interruptible_sort(It first, It last) {
  interruptible_sort(first, last, [](const auto& a, const auto& b) { return a < b; });
}

}  // namespace qm
