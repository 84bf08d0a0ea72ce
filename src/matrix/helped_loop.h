#pragma once
// Set-up work that the calling thread must finish before it returns (a job's
// copy of its inputs), shared with whichever pool workers are idle. The
// caller never waits for work still queued behind other jobs: it takes every
// piece no worker has taken and then waits only for the pieces in progress.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "module/executor.h"

namespace qm::detail {

// Calls piece(k) for every k in [0, pieces), on the calling thread and on
// idle workers of the executor's CPU pool; returns when all have run, and
// rethrows the first failure (the pieces not begun by then are skipped).
template <class Piece>
void helped_loop(std::size_t pieces, Piece&& piece) {
  if (pieces == 0) return;
  struct State {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> busy{0};
    std::size_t pieces = 0;
    std::remove_reference_t<Piece>* piece = nullptr;  // used only while the caller waits
    std::mutex mutex;
    std::exception_ptr error;

    // A helper that comes after the last piece was taken touches nothing
    // but this state: it finds `next` past the end before calling piece.
    void work() {
      for (;;) {
        busy.fetch_add(1);
        const std::size_t k = next.fetch_add(1);
        if (k >= pieces) {
          busy.fetch_sub(1);
          return;
        }
        try {
          (*piece)(k);
        } catch (...) {
          std::lock_guard<std::mutex> lock(mutex);
          if (!error) error = std::current_exception();
          next.store(pieces);
        }
        busy.fetch_sub(1);
      }
    }
  };
  auto state = std::make_shared<State>();
  state->pieces = pieces;
  state->piece = &piece;
  if (pieces > 1) {
    std::shared_ptr<CpuPool> pool = Executor::instance().cpu();
    const std::size_t helpers = std::min(pool->num_workers(), pieces - 1);
    // Not runs of the caller's call: it never waits for a helper that has
    // not begun, and one that begins late finds nothing left to do.
    const UncancellableSubmits apart;
    for (std::size_t h = 0; h < helpers; ++h) pool->submit([state] { state->work(); });
  }
  state->work();
  while (state->busy.load() != 0) std::this_thread::yield();
  if (state->error) std::rethrow_exception(state->error);
}

// Memory for a large block written once by several threads: fresh pages
// fault in one by one, which costs more than writing them, so large blocks
// ask for huge pages where the system has them (all but the tail, which
// would otherwise round the block up by as much as a huge page). Free with
// std::free.
inline void* allocate_pages(std::size_t bytes) {
  constexpr std::size_t huge = std::size_t(1) << 21;
  const std::size_t align = bytes >= huge ? huge : 64;
  if (bytes > std::numeric_limits<std::size_t>::max() - align) throw std::bad_alloc();
  const std::size_t size = (bytes + align - 1) / align * align;
  void* p = std::aligned_alloc(align, size == 0 ? align : size);
  if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (align == huge) madvise(p, bytes / huge * huge, MADV_HUGEPAGE);  // a hint: failure changes nothing
#endif
  return p;
}

}  // namespace qm::detail
