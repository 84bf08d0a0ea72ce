#pragma once
// What a walk really does with one compound element, for its interrupt polls
// (module/interrupt_poll.h). A walk counts one per element; a Pcf or a
// barcode holds any number of points or pairs, so a walk over a few long ones
// would otherwise never reach a poll. After handling an element, a walk
// counts the points, pairs or entries it went through:
//   count_copied(e, work)  after copying e by assignment (a Pcf's points, a
//                          barcode's pairs; a handle copies nothing more),
//                          with a poll the walk keeps for its elements' work;
//   count_compared(e)      after comparing e or copying it deeply (a matrix's
//                          entries as well), with the thread's count.
// Numbers count nothing more, and neither do point clouds: their inner walks
// poll by themselves.

#include <cstddef>
#include <type_traits>
#include <vector>

#include "module/interrupt_poll.h"
#include "pcf/point_copy.h"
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

// `work` is kept apart from the walk's count of the elements, and lives for
// a run of them: no thread-local count is read or written per element.
template <class E>
void count_copied(const E& e, InterruptPoll& work) {
  if constexpr (!std::is_arithmetic_v<E>) work.count(detail::value_units(e));
}

template <class E>
void count_compared(const E& e) {
  if constexpr (!std::is_arithmetic_v<E>) detail::count_element_work(detail::entry_units(e));
}

// Copies of elements in a walk, counted as count_copied counts them, with
// the walk's poll. One Pcf or barcode may hold hundreds of megabytes: a short
// element (the usual case) is counted up front with one take and copied
// plainly; one whose copy reaches a check is copied in polled pieces, out of
// line, into scratch that replaces the target whole, so that an interrupt
// leaves the target as it was.
//   copy_counted(dst, src, poll)   dst = src
//   counted_copy(src, poll)        a copy of src
//   counted_copy(src)              a copy of src, counted with a poll of its own

namespace detail {

// Up to this many points or pairs are copied at once.
inline constexpr std::size_t kWholeCopyItems = kInterruptPollElements;

template <class Item>
[[gnu::noinline]] std::vector<Item> polled_items_copy(const std::vector<Item>& src, InterruptPoll& poll) {
  std::vector<Item> copy;
  copy_points(src, copy, poll);
  return copy;
}

// Inlined into the walks' loops, as the plain copies they stand for.
template <class Item>
[[gnu::always_inline]] inline std::vector<Item> items_copy(const std::vector<Item>& src, InterruptPoll& poll) {
  if (poll.take(src.size())) return src;
  return polled_items_copy(src, poll);
}

template <class Item>
[[gnu::always_inline]] inline void assign_items(std::vector<Item>& dst, const std::vector<Item>& src,
                                                InterruptPoll& poll) {
  if (poll.take(src.size()))
    dst = src;  // reusing dst's storage
  else
    dst = polled_items_copy(src, poll);
}

}  // namespace detail

template <class E>
void copy_counted(E& dst, const E& src, InterruptPoll&) {
  dst = src;  // a number or a handle: nothing more to count
}
template <class T, class V>
[[gnu::always_inline]] inline void copy_counted(Pcf<T, V>& dst, const Pcf<T, V>& src, InterruptPoll& poll) {
  detail::assign_items(dst.points, src.points, poll);
}
template <class T>
[[gnu::always_inline]] inline void copy_counted(ph::Barcode<T>& dst, const ph::Barcode<T>& src,
                                                InterruptPoll& poll) {
  detail::assign_items(dst.pairs, src.pairs, poll);
}

// copies * the element count of shape, saturating: a count that large is
// never taken up front.
inline std::size_t fill_count(std::size_t copies, const std::vector<std::size_t>& shape) {
  for (std::size_t extent : shape)
    if (__builtin_mul_overflow(copies, extent, &copies)) return std::size_t(-1);
  return copies;
}

// A fill writes `count` copies of one value; fill_copies(value, count, poll,
// walk) runs walk(copy) with copy(dst, src) the copy to make of each. When no
// check falls due among all their points or pairs (the usual case), they are
// counted now with one take and copied plainly, as a fill of numbers is;
// otherwise each is copied with copy_counted. The walk counts the elements.
template <class E, class Walk>
void fill_copies(const E& value, std::size_t count, InterruptPoll& poll, Walk&& walk) {
  if constexpr (std::is_arithmetic_v<E>) {
    walk([](E& dst, const E& src) { dst = src; });
  } else {
    const std::size_t units = detail::value_units(value);
    if (units == 0 || (units < detail::kWholeCopyItems && count < kInterruptPollElements &&
                       poll.take(count * units)))
      walk([](E& dst, const E& src) { dst = src; });
    else
      walk([&poll](E& dst, const E& src) { copy_counted(dst, src, poll); });
  }
}

template <class E>
E counted_copy(const E& src, InterruptPoll&) {
  return src;
}
template <class T, class V>
Pcf<T, V> counted_copy(const Pcf<T, V>& src, InterruptPoll& poll) {
  return Pcf<T, V>(detail::items_copy(src.points, poll));
}
template <class T>
ph::Barcode<T> counted_copy(const ph::Barcode<T>& src, InterruptPoll& poll) {
  return ph::Barcode<T>(detail::items_copy(src.pairs, poll));
}

template <class E>
E counted_copy(const E& src) {
  InterruptPoll poll;
  return counted_copy(src, poll);
}

}  // namespace qm
