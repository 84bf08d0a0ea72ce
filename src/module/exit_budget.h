#pragma once
// How long the exit waits, in all, for work that may never end. Once the
// interpreter has begun to exit, every wait the exiting thread makes in this
// library (a user's exit handler calling limit_cpus, a job dropped by a
// finalizer, the teardown of the pools) draws on one budget of kExitWait:
// however many waits there are, the exit spends at most that long waiting,
// while the time the exit handlers spend on their own work is theirs. A wait
// whose share runs out gives up (each says how); the last bound, the
// teardown's, ends the process with its exit status.
//
// Work that the exit has just asked to stop is another matter: it ends at
// its next check, a fraction of a second of CPU time, which a loaded machine
// may stretch to seconds of waiting. A wait for it gets kExitWait from the
// ask, whatever the handlers left of the budget, so that the line that says
// such work did not stop is true.
//
// A process forked from this one starts with no exit begun and the whole
// budget, wherever the fork came from (an exit handler, a thread that runs
// on while the exit waits): its exit is its own.

#include <chrono>

namespace qm {

// The longest the exit waits for anything, in all.
inline constexpr std::chrono::seconds kExitWait{10};

// Each wait waits at least this long, even once the budget is spent: what
// would end at once is not given up on.
inline constexpr std::chrono::milliseconds kExitWaitFloor{100};

// What stderr says when pool work that the exit asked to stop is still
// running kExitWait after the ask (a format taking the seconds).
inline constexpr char kPoolWorkStillRunningLine[] =
    "quillmoth: pool work still running %lld s after the exit asked it to stop; the process ends "
    "without waiting for it\n";

class ExitBudget {
public:
  // Marks the exit as begun on the calling thread, the one that finalizes;
  // later calls change nothing.
  static void begin() noexcept;
  static bool begun() noexcept;
  // True once the exit has begun and the caller is the exiting thread: its
  // waits are bounded.
  static bool bounds_this_thread() noexcept;
};

// Says that a wait is for work the caller has just asked to stop.
struct JustAskedToStop {
  explicit JustAskedToStop() = default;
};
inline constexpr JustAskedToStop kJustAskedToStop{};

// One bounded wait of the exit: its deadline is what is left of the budget
// when it starts, or kExitWaitFloor if that is less (kExitWait from now
// before the exit has begun, for waits that are bounded anyway); when it
// ends, the time it took is spent.
class ExitWait {
public:
  ExitWait() noexcept;
  // A wait for work the caller has just asked to stop: kExitWait from now.
  explicit ExitWait(JustAskedToStop) noexcept;
  ~ExitWait();
  ExitWait(const ExitWait&) = delete;
  ExitWait& operator=(const ExitWait&) = delete;

  std::chrono::steady_clock::time_point deadline() const noexcept { return deadline_; }
  bool expired() const noexcept { return std::chrono::steady_clock::now() >= deadline_; }
  // Spends the time so far and no more: the rest of the wait is for work
  // of the caller's own, not for what the exit may give up on.
  void stop_counting() noexcept;

private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point deadline_;
  bool counted_;
};

}  // namespace qm
