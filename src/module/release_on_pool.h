#pragma once
// Freeing millions of small allocations takes tenths of a second: on a
// calling thread that is answering Ctrl-C, or returning from a call, that is
// a stretch without polls. A container that large is handed to a worker of
// the CPU pool to be destroyed there; a small one, or one on a worker
// already, is destroyed here. The elements' destructors must not need the
// GIL or anything of the caller's.
//
// A call that an interrupt stops frees what it had built on the way out:
// whatever it builds is held so that, when it unwinds, the pool frees it and
// the KeyboardInterrupt reaches Python at once.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "module/executor.h"
#include "module/freed_memory.h"

namespace qm {

// At this many elements a container is freed on the pool.
inline constexpr std::size_t kReleasedOnPoolFrom = std::size_t(1) << 16;

// The worker that frees a container merges what it freed after every this
// many elements (module/freed_memory.h), so that no thread meets millions of
// blocks to merge at its next large allocation.
inline constexpr std::size_t kMergedEvery = std::size_t(1) << 16;

namespace detail {

// Whether destroying the container's elements frees blocks of their own.
template <class C>
inline constexpr bool frees_blocks =
    !std::is_trivially_destructible_v<std::remove_reference_t<decltype(*std::declval<C&>().end())>>;

// Destroys the elements last first, merging as it goes, then the container.
template <class C>
void destroy_merging(C& value) noexcept {
  if constexpr (requires { value.pop_back(); } && frees_blocks<C>) {
    while (value.size() > 0) {
      for (std::size_t k = std::min(value.size(), kMergedEvery); k > 0; --k) value.pop_back();
      merge_freed_memory();
    }
  }
  C gone = std::move(value);
}

}  // namespace detail

// `value` is left empty either way.
template <class C>
void release_on_pool(C&& value) noexcept {
  static_assert(!std::is_lvalue_reference_v<C>, "the container is moved from");
  if (value.size() < kReleasedOnPoolFrom || on_pool_worker()) {
    C gone = std::move(value);
    return;
  }
  std::shared_ptr<C> held;
  try {
    held = std::make_shared<C>(std::move(value));
    // Destroyed in the task's body, so on the worker whoever lets go last.
    // Not a run of the call that frees: an interrupt of that call neither
    // skips it nor waits for it.
    const UncancellableSubmits apart;
    Executor::instance().cpu()->submit([held] { detail::destroy_merging(*held); });
  } catch (const std::exception&) {
    // No pool (the exit has begun) or no memory for the task: `held`, the
    // last owner, frees here.
    C gone = std::move(value);
  }
}

// A tensor's storage dropped with this many elements or more is merged into
// the heap as soon as it is freed (release_dropped). Fewer are left to
// glibc, which merges them at the next large allocation, about 0.04 s of CPU
// there: merging right at the drop cost a concatenate of 2*10^6 Pcfs 12 %
// more, as the next call then met that memory cold.
inline constexpr std::size_t kMergedWhenDroppedFrom = std::size_t(1) << 22;

// For the storage a tensor drops, whose deleter cannot know the scope that
// let go: `value` is freed on the pool if this thread is unwinding, else
// here. Left on the fast lists, the blocks of a huge one were merged in one
// stretch by the next large allocation, inside the next call and between
// two of its polls (0.3-0.5 s of CPU after 4*10^7 Pcfs); one merge right
// after the free does that work first. (Before a fork the fast lists are
// merged whatever they hold: module/freed_memory.h.)
template <class C>
void release_dropped(C&& value) noexcept {
  static_assert(!std::is_lvalue_reference_v<C>, "the container is moved from");
  if (std::uncaught_exceptions() > 0) {
    release_on_pool(std::move(value));
    return;
  }
  const bool huge = detail::frees_blocks<C> && value.size() >= kMergedWhenDroppedFrom;
  { C gone = std::move(value); }
  if (huge) merge_freed_memory();
}

// A container that is freed as tensor storage is when it goes out of scope
// (release_dropped).
template <class C>
struct ReleasedAsDropped {
  C value;
  explicit ReleasedAsDropped(C&& v) noexcept : value(std::move(v)) {}
  ReleasedAsDropped(const ReleasedAsDropped&) = delete;
  ReleasedAsDropped& operator=(const ReleasedAsDropped&) = delete;
  ~ReleasedAsDropped() { release_dropped(std::move(value)); }
};

// Watches a container that a call is building: if the call unwinds while the
// watch is alive, the container is released on the pool (and left empty),
// else nothing happens. Made right after the container, so that it ends
// before it.
template <class C>
class ReleasedOnPoolIfUnwinding {
public:
  explicit ReleasedOnPoolIfUnwinding(C& value) noexcept : value_(value) {}
  ReleasedOnPoolIfUnwinding(const ReleasedOnPoolIfUnwinding&) = delete;
  ReleasedOnPoolIfUnwinding& operator=(const ReleasedOnPoolIfUnwinding&) = delete;
  ~ReleasedOnPoolIfUnwinding() {
    if (std::uncaught_exceptions() > uncaught_) release_on_pool(std::move(value_));
  }

private:
  C& value_;
  int uncaught_ = std::uncaught_exceptions();
};

// A container that is released on the pool when it goes out of scope, on
// success and when unwinding alike.
template <class C>
struct ReleasedOnPool {
  C value;
  ReleasedOnPool() = default;
  ReleasedOnPool(const ReleasedOnPool&) = delete;
  ReleasedOnPool& operator=(const ReleasedOnPool&) = delete;
  ~ReleasedOnPool() { release_on_pool(std::move(value)); }
};

}  // namespace qm
