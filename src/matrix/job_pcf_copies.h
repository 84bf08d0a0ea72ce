#pragma once
// The copies of its Pcfs that a pairwise job takes before it starts, on its
// caller's thread: many or long Pcfs take a while, so the copy answers
// interrupts as it goes (module/interrupt_poll.h), counting the points
// copied. (Tensor::to_vector, which the cross jobs use, polls the same way.)

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <vector>

#include "module/interrupt_poll.h"
#include "module/release_on_pool.h"
#include "pcf/pcf.h"

namespace qm::detail {

// Copies of the Pcfs of [begin, end), in that order.
template <class It>
auto job_pcf_copies(It begin, It end) {
  std::vector<std::remove_cvref_t<decltype(*begin)>> copies;
  const ReleasedOnPoolIfUnwinding unwinding(copies);
  copies.reserve(static_cast<std::size_t>(std::distance(begin, end)));
  InterruptPoll poll;
  for (; begin != end; ++begin) {
    poll.count(1 + (*begin).points.size());
    copies.push_back(*begin);
  }
  return copies;
}

}  // namespace qm::detail
