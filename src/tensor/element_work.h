#pragma once
// What a walk really does with one compound element, for its interrupt polls
// (module/interrupt_poll.h). A walk counts one per element; a Pcf or a
// barcode holds any number of points or pairs, so a walk over a few long ones
// would otherwise never reach a poll. After handling an element, a walk
// counts the points, pairs or entries it went through:
//   count_copied(e)    after copying e by assignment (a Pcf's points, a
//                      barcode's pairs; a handle copies nothing more);
//   count_compared(e)  after comparing e or copying it deeply (a matrix's
//                      entries as well).
// Numbers count nothing more, and neither do point clouds: their inner walks
// poll by themselves.

#include <cstddef>
#include <type_traits>

#include "module/interrupt_poll.h"
#include "tensor/element_types.h"

namespace qm {

namespace detail {

template <class E>
std::size_t value_units(const E&) {
  return 0;
}
template <class T, class V>
std::size_t value_units(const Pcf<T, V>& f) {
  return f.points.size();
}
template <class T>
std::size_t value_units(const ph::Barcode<T>& b) {
  return b.pairs.size();
}

template <class E>
std::size_t entry_units(const E& e) {
  return value_units(e);
}
template <class T>
std::size_t entry_units(const SymmetricMatrix<T>& m) {
  return m.storage_count();
}
template <class T>
std::size_t entry_units(const DistanceMatrix<T>& m) {
  return m.storage_count();
}

// Counts work done inside one element of a walk. The walk's own poll keeps
// its count apart; this one carries over, through the thread's count, from
// element to element.
inline void count_element_work(std::size_t units) {
  if (units == 0) return;
  InterruptPoll poll;
  poll.count(units);
}

}  // namespace detail

template <class E>
void count_copied(const E& e) {
  if constexpr (!std::is_arithmetic_v<E>) detail::count_element_work(detail::value_units(e));
}

template <class E>
void count_compared(const E& e) {
  if constexpr (!std::is_arithmetic_v<E>) detail::count_element_work(detail::entry_units(e));
}

}  // namespace qm
