#pragma once
// How a thread that handed work to a pool waits for it. The library waits
// plainly; the Python layer passes a wait that lets other Python threads run
// meanwhile. Either way the run's first failure is rethrown once the run has
// ended.

#include <future>

namespace qm {

using BlockingWait = void (*)(std::future<void>&);

inline void plain_wait(std::future<void>& run) { run.wait(); }

inline void wait_and_rethrow(std::future<void> run, BlockingWait wait) {
  wait(run);
  run.get();
}

}  // namespace qm
