#pragma once
// The copies of its Pcfs that a job takes before it starts, on its caller's
// thread: many or long Pcfs take a while, so the copy answers interrupts as
// it goes (tensor/interrupt_poll.h), counting the points copied.

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <vector>

#include "pcf/pcf.h"
#include "tensor/interrupt_poll.h"
#include "tensor/tensor.h"
#include "tensor/walk.h"

namespace qm::detail {

// Copies of the Pcfs of [begin, end), in that order.
template <class It>
auto job_pcf_copies(It begin, It end) {
  std::vector<std::remove_cvref_t<decltype(*begin)>> copies;
  copies.reserve(static_cast<std::size_t>(std::distance(begin, end)));
  InterruptPoll poll;
  for (; begin != end; ++begin) {
    poll.count(1 + (*begin).points.size());
    copies.push_back(*begin);
  }
  return copies;
}

// Copies of every Pcf of the tensor in row-major order (one for a 0-d tensor).
template <class T, class V>
std::vector<Pcf<T, V>> job_pcf_copies(const Tensor<Pcf<T, V>>& pcfs) {
  std::vector<Pcf<T, V>> copies;
  copies.reserve(pcfs.element_count());
  InterruptPoll poll;
  walk(pcfs, [&](const std::vector<std::size_t>& index) {
    const Pcf<T, V>& f = pcfs.element(index);
    poll.count(f.points.size());
    copies.push_back(f);
  });
  return copies;
}

}  // namespace qm::detail
