#pragma once
// Freeing millions of small allocations takes tenths of a second: on a
// calling thread that is answering Ctrl-C, or returning from a call, that is
// a stretch without polls. A container that large is handed to a worker of
// the CPU pool to be destroyed there; a small one, or one on a worker
// already, is destroyed here. The elements' destructors must not need the
// GIL or anything of the caller's.

#include <cstddef>
#include <exception>
#include <memory>
#include <utility>

#include "module/executor.h"

namespace qm {

// At this many elements a container is freed on the pool.
inline constexpr std::size_t kReleasedOnPoolFrom = std::size_t(1) << 16;

template <class C>
void release_on_pool(C&& value) noexcept {
  if (value.size() < kReleasedOnPoolFrom || on_pool_worker()) return;
  std::shared_ptr<C> held;
  try {
    held = std::make_shared<C>(std::move(value));
    // Destroyed in the task's body, so on the worker whoever lets go last.
    Executor::instance().cpu()->submit([held] { C gone = std::move(*held); });
  } catch (const std::exception&) {
    // No pool (the exit has begun) or no memory for the task: `held`, the
    // last owner, frees here.
  }
}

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
