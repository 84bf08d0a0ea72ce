#pragma once
// New row-major storage for a result whose every element the caller writes
// next. Elements that are plain bytes are left unset (nothing could read the
// fill before it is overwritten); any other element type gets the family's
// default element, as Tensor(shape, fill) gives it.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "module/interrupt_poll.h"
#include "module/release_on_pool.h"
#include "tensor/element_family.h"
#include "tensor/element_work.h"
#include "tensor/tensor.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace qm::detail {

// Storage of `count` unset elements. A large block is aligned to 2 MiB and
// asked to be backed by huge pages: first writes into fresh pages otherwise
// cost one page fault per 4 KiB, which dominates a copy.
template <class E>
std::shared_ptr<E[]> unset_storage(std::size_t count) {
  constexpr std::size_t huge = std::size_t(1) << 21;
  const std::size_t bytes = count * sizeof(E);
  if (bytes < 2 * huge) return std::make_shared_for_overwrite<E[]>(count);
  const std::size_t rounded = (bytes + huge - 1) / huge * huge;
  void* p = std::aligned_alloc(huge, rounded);
  if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  madvise(p, rounded, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
#endif
  try {
    return std::shared_ptr<E[]>(static_cast<E*>(p), [](E* q) { std::free(q); });
  } catch (...) {
    std::free(p);
    throw;
  }
}

// Elements are destroyed last first, as the standard array storage does: in
// the forward order the heap trims and faults in pages again, which made a
// copy of many small Pcfs twice as slow.
template <class E>
void destroy_backward(E* p, std::size_t n) noexcept {
  while (n > 0) std::destroy_at(p + --n);
}

// Storage for `capacity` elements and the first `made` of them, built in
// place: its owner frees both.
template <class E>
class ElementBlock {
public:
  ElementBlock(E* p, std::size_t capacity, std::size_t made) noexcept
      : p_(p), capacity_(capacity), made_(made) {}
  ElementBlock(ElementBlock&& other) noexcept
      : p_(std::exchange(other.p_, nullptr)), capacity_(other.capacity_),
        made_(std::exchange(other.made_, 0)) {}
  ElementBlock& operator=(ElementBlock&&) = delete;
  ~ElementBlock() {
    if (p_ == nullptr) return;
    destroy_backward(p_, made_);
    std::allocator<E>().deallocate(p_, capacity_);
  }

  std::size_t size() const { return made_; }
  E* end() const { return p_ + made_; }
  void grow(std::size_t n) { made_ += n; }
  void pop_back() noexcept { std::destroy_at(p_ + --made_); }
  E* release() { made_ = 0; return std::exchange(p_, nullptr); }

private:
  E* p_;
  std::size_t capacity_;
  std::size_t made_;
};

// Storage of `count` copies of `fill`, made piece by piece between interrupt
// polls; a failure or an interrupt part-way frees what was made (on the pool
// when it is much).
template <class E>
std::shared_ptr<E[]> filled_storage(std::size_t count, const E& fill) {
  // A few short elements, as every call on small tensors makes them, are too
  // little work to count.
  constexpr std::size_t few = 16;
  if (count <= few && value_units(fill) <= few) return std::make_shared<E[]>(count, fill);
  InterruptPoll poll;
  if constexpr (std::is_trivially_copyable_v<E> && std::is_trivially_default_constructible_v<E>) {
    std::shared_ptr<E[]> data = unset_storage<E>(count);
    E* p = data.get();
    poll.for_each_piece(count, [&](std::size_t lo, std::size_t hi) { std::fill(p + lo, p + hi, fill); });
    return data;
  } else {
    // Each copy is one element and the points or pairs of the fill. A short
    // fill is copied plainly in runs that end where a check falls due; a
    // long one copy by copy, each in polled pieces.
    const std::size_t units = 1 + value_units(fill);
    // A fill with no check due among it takes one allocation with its
    // reference count, as a tensor of a few elements is made on every call.
    if (units < kWholeCopyItems && count < kInterruptPollElements && poll.take(count * units))
      return std::make_shared<E[]>(count, fill);  // destroys its own copies if one throws
    ElementBlock<E> block(std::allocator<E>().allocate(count), count, 0);
    const ReleasedOnPoolIfUnwinding unwinding(block);
    if (units < kWholeCopyItems) {
      while (block.size() < count) {
        const std::size_t due = poll.span(std::numeric_limits<std::size_t>::max()) / units;
        const std::size_t n = std::min(count - block.size(), std::max<std::size_t>(1, due));
        std::uninitialized_fill_n(block.end(), n, fill);  // destroys its own copies if one throws
        block.grow(n);
        poll.count(n * units);
      }
    } else {
      for (; block.size() < count; block.grow(1), poll.count(1))
        ::new (static_cast<void*>(block.end())) E(counted_copy(fill, poll));
    }
    // The deleter runs if the control block cannot be made. A tensor that a
    // call drops as it unwinds is freed on the pool.
    return std::shared_ptr<E[]>(block.release(), [count](E* q) {
      release_dropped(ElementBlock<E>(q, count, count));
    });
  }
}

template <class E>
Tensor<E> fresh_tensor(const std::vector<std::size_t>& shape) {
  if constexpr (std::is_trivially_copyable_v<E> && std::is_trivially_default_constructible_v<E>) {
    const std::size_t count = checked_element_count(shape);
    if (count > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(E))
      throw std::bad_array_new_length();
    Tensor<E> t(std::vector<std::size_t>{0}, E{});
    t.data = unset_storage<E>(count);
    t.shape = shape;
    t.strides = row_major_strides(shape);
    return t;
  } else {
    return Tensor<E>(shape, ElementFamily<E>::default_element());
  }
}

}  // namespace qm::detail
