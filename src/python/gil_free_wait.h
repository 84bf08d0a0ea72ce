#pragma once
// The one way the bindings wait for work on a pool or for a job: without the
// GIL, so other Python threads (and native callbacks that need the GIL) keep
// running, and waking every 100 ms to run Python's signal handlers, so that
// Ctrl-C is answered during long waits. The operations hold their own handles
// on their inputs and outputs meanwhile.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>

#include <pybind11/pybind11.h>

#include "module/after_fork.h"
#include "module/blocking_wait.h"
#include "module/executor.h"
#include "python/gil_release.h"

namespace qm_py {

inline constexpr std::int64_t kSignalCheckMs = 100;

// Runs Python's signal handlers, taking the GIL for them unless `held`;
// what one raised, if any. A call a handler makes is a call of its own: an
// interrupt of it stops its runs, not those of the call that waits here.
std::optional<pybind11::error_already_set> run_signal_handlers(bool held);

// Calls wait_slice(ms) (true when done) with the GIL released, in slices of
// at most kSignalCheckMs, until it reports done or `total_ms` have passed
// (negative: no limit); false on timeout. When a signal handler raises (Ctrl-C's
// KeyboardInterrupt), on_interrupt() runs without the GIL and the exception is
// raised. Works whether or not the caller holds the GIL. A handler that
// forks leaves the child without the work waited for: the wait there raises
// what the handler raised, or else qm::ForkedWhileRunning.
template <class Slice, class OnInterrupt>
bool wait_interruptibly(std::int64_t total_ms, Slice&& wait_slice, OnInterrupt&& on_interrupt) {
  namespace py = pybind11;
  const bool held = PyGILState_Check() != 0;
  const std::uint64_t generation = qm::fork_generation();
  // Runs f without the GIL, whichever the caller holds.
  auto without_gil = [held](auto&& f) {
    if (!held) return f();
    GilRelease release;
    return f();
  };
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::int64_t slice = kSignalCheckMs;
    if (total_ms >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      slice = std::clamp<std::int64_t>(total_ms - spent, 0, kSignalCheckMs);
    }
    if (without_gil([&] { return static_cast<bool>(wait_slice(slice)); })) return true;
    if (slice < kSignalCheckMs && total_ms >= 0) return false;
    auto raised = run_signal_handlers(held);
    if (qm::fork_generation() != generation) {
      if (raised) throw *raised;
      throw qm::ForkedWhileRunning();
    }
    if (raised) {
      without_gil([&] { on_interrupt(); });
      throw *raised;
    }
  }
}

// The wait of the synchronous calls on the pool. On an interrupt the loops of
// the call's runs stop handing out work and the runs still queued will never
// begin; the items running end, and then the exception is raised, with
// nothing partial returned. So Ctrl-C is answered as fast beside other
// calls' work, which may hold every worker for long, as on an idle pool.
inline void gil_free_wait(std::future<void>& run) {
  wait_interruptibly(
      -1,
      [&run](std::int64_t ms) {
        return run.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
      },
      [] { qm::abandon_runs_submitted_here(); });
}

}  // namespace qm_py
