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

// Destroys the elements last first, merging as it goes, then the container.
template <class C>
void destroy_merging(C& value) noexcept {
  if constexpr (requires { value.pop_back(); } &&
                !std::is_trivially_destructible_v<std::remove_reference_t<decltype(*value.end())>>) {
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

// Frees `value` on the pool if this thread is unwinding, else here: for a
// deleter, which cannot know the scope that let go. (Merging here as well
// would cost every large result's drop a tenth more.)
template <class C>
void release_on_pool_if_unwinding(C&& value) noexcept {
  if (std::uncaught_exceptions() > 0) release_on_pool(std::move(value));
}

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
