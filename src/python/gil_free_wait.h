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
#include <stdexcept>

#include <pybind11/pybind11.h>

#include "module/after_fork.h"
#include "module/blocking_wait.h"
#include "module/executor.h"
#include "module/exit_budget.h"
#include "python/gil_release.h"

namespace qm_py {

inline constexpr std::int64_t kSignalCheckMs = 100;

// Runs Python's signal handlers, taking the GIL for them unless `held`;
// what one raised, if any. A call a handler makes is a call of its own: an
// interrupt of it stops its runs, not those of the call that waits here.
std::optional<pybind11::error_already_set> run_signal_handlers(bool held);

// How a wait behaves once the interpreter has begun to exit and the waiting
// thread is the one that finalizes it (module/exit_budget.h): while
// waits_for_exit() says that it still waits for what the exit may give up on
// (work that may never end), its time counts against the exit's budget; when
// its share has run out, give_up() is called: true ends the wait as a
// timeout does, false waits on; it may throw, and it runs without the GIL.
struct GiveUpAtExit {
  bool waits_for_exit() const { return true; }
  bool give_up() const { return true; }
};

// Calls wait_slice(ms) (true when done) with the GIL released, in slices of
// at most kSignalCheckMs, until it reports done or `total_ms` have passed
// (negative: no limit); false on timeout. When a signal handler raises (Ctrl-C's
// KeyboardInterrupt), on_interrupt() runs without the GIL and the exception is
// raised. At exit, `at_exit` bounds the wait as GiveUpAtExit says. Works
// whether or not the caller holds the GIL. A handler that forks leaves the
// child without the work waited for: the wait there raises what the handler
// raised, or else qm::ForkedWhileRunning.
template <class Slice, class OnInterrupt, class AtExit = GiveUpAtExit>
bool wait_interruptibly(std::int64_t total_ms, Slice&& wait_slice, OnInterrupt&& on_interrupt,
                        AtExit&& at_exit = AtExit()) {
  namespace py = pybind11;
  using Clock = std::chrono::steady_clock;
  const bool held = PyGILState_Check() != 0;
  const std::uint64_t generation = qm::fork_generation();
  // Runs f without the GIL, whichever the caller holds.
  auto without_gil = [held](auto&& f) {
    if (!held) return f();
    GilRelease release;
    return f();
  };
  const auto start = Clock::now();
  auto ms_until = [](Clock::time_point t) {
    return std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  };
  std::optional<qm::ExitWait> exit_wait;
  if (qm::ExitBudget::bounds_this_thread()) exit_wait.emplace();
  for (;;) {
    std::int64_t slice = kSignalCheckMs;
    bool total_due = false;
    if (total_ms >= 0) {
      const std::int64_t left = ms_until(start + std::chrono::milliseconds(total_ms));
      total_due = left <= kSignalCheckMs;
      slice = std::clamp<std::int64_t>(left, 0, kSignalCheckMs);
    }
    bool exit_due = false;
    if (exit_wait && !at_exit.waits_for_exit()) exit_wait.reset();
    if (exit_wait) {
      const std::int64_t left = ms_until(exit_wait->deadline());
      if (left <= slice) {
        exit_due = true;
        slice = std::max<std::int64_t>(left, 0);
      }
    }
    if (without_gil([&] { return static_cast<bool>(wait_slice(slice)); })) return true;
    if (total_due && !exit_due) return false;
    if (exit_due && (without_gil([&] { return static_cast<bool>(at_exit.give_up()); }) || total_due))
      return false;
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
//
// At exit, a run still queued when the wait's share of the exit's budget
// runs out waits behind work that does not end (a native function that
// never returns holds the workers): the call gives it up and raises
// RuntimeError "the interpreter is exiting". Runs that have begun are the
// call's own work, as long as it takes.
struct GiveUpQueuedRunsAtExit {
  bool waits_for_exit() const { return qm::runs_submitted_here_queued(); }
  bool give_up() const {
    if (!qm::runs_submitted_here_queued()) return false;
    qm::abandon_runs_submitted_here();
    throw std::runtime_error("the interpreter is exiting");
  }
};

inline void gil_free_wait(std::future<void>& run) {
  wait_interruptibly(
      -1,
      [&run](std::int64_t ms) {
        return run.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
      },
      [] { qm::abandon_runs_submitted_here(); }, GiveUpQueuedRunsAtExit());
}

}  // namespace qm_py
