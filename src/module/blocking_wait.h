#pragma once
// How a thread that handed work to a pool waits for it. The library waits
// plainly; the Python layer passes a wait that lets other Python threads run
// meanwhile and answers interrupts. Either way the run's first failure is
// rethrown once the run has ended.

#include <future>

#include "module/thread_local_scope.h"

namespace qm {

using BlockingWait = void (*)(std::future<void>&);

inline void plain_wait(std::future<void>& run) { run.wait(); }

inline void wait_and_rethrow(std::future<void> run, BlockingWait wait) {
  wait(run);
  run.get();
}

namespace detail {
inline thread_local BlockingWait tls_blocking_wait = plain_wait;
}

// The wait of the operations that take no wait argument: plain, unless the
// calling thread installed another one for the duration of a call.
inline BlockingWait current_blocking_wait() { return detail::tls_blocking_wait; }

class ScopedBlockingWait : ThreadLocalScope<BlockingWait> {
public:
  explicit ScopedBlockingWait(BlockingWait wait)
      : ThreadLocalScope(detail::tls_blocking_wait, wait) {}
};

}  // namespace qm
