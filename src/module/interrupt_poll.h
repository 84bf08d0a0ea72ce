#pragma once
// Long walks answer interrupts (Ctrl-C). A walk counts the work it does
// (elements, breakpoints, pairs, points) and, about every
// kInterruptPollElements of them, calls the interrupt check that the
// embedding layer installed; the check throws to end the walk when an
// interrupt is pending. The Python layer installs one that runs Python's
// signal handlers on a thread holding the GIL (and may let other Python
// threads run there); without an installed check nothing is called. On a
// pool worker the check is the stop of the run instead: it throws
// RunCancelled once the run's caller has given up waiting; then the pool
// worker check runs, if one is installed (a worker may run a native callback
// into the embedding interpreter, and a long call that callback makes must
// not keep the interpreter for its whole length). The count carries over
// from one walk to the next on the same thread, so a call made of many short
// walks polls as well.
//
// Elements written before the check threw stay written, as with any other
// failure in the walk.

#include <algorithm>
#include <cstddef>

#include "module/thread_local_scope.h"

namespace qm {

// Throws when the work in progress should end; otherwise returns.
using InterruptCheck = void (*)();
void install_interrupt_check(InterruptCheck check) noexcept;
void install_pool_worker_check(InterruptCheck check) noexcept;

inline constexpr std::size_t kInterruptPollElements = std::size_t{1} << 20;

namespace detail {
inline thread_local std::size_t tls_poll_left = kInterruptPollElements;
inline thread_local bool tls_checks_held = false;
void run_interrupt_check();
}  // namespace detail

// While alive, the walks of this thread run no check: for a walk that must
// not stop half-way (moving finished results into place).
class InterruptChecksHeld : ThreadLocalScope<bool> {
public:
  InterruptChecksHeld() : ThreadLocalScope(detail::tls_checks_held, true) {}
};

class InterruptPoll {
public:
  InterruptPoll() : left_(detail::tls_poll_left) {}
  ~InterruptPoll() { detail::tls_poll_left = left_; }
  InterruptPoll(const InterruptPoll&) = delete;
  InterruptPoll& operator=(const InterruptPoll&) = delete;

  // n more elements were visited; may run the check.
  void count(std::size_t n) {
    if (n < left_) {
      left_ -= n;
      return;
    }
    left_ = kInterruptPollElements;
    detail::run_interrupt_check();
  }

  // Counts n elements about to be visited when no check falls due among
  // them (the usual case); false, counting nothing, otherwise.
  bool take(std::size_t n) {
    if (n >= left_) return false;
    left_ -= n;
    return true;
  }

  // How many of `remaining` elements a loop may visit before it counts them:
  // a check is due after that many.
  std::size_t span(std::size_t remaining) const { return std::min(remaining, left_); }

  // Visits [0, n) as piece(lo, hi) over consecutive pieces of at most span()
  // elements, counting each.
  template <class Piece>
  void for_each_piece(std::size_t n, Piece&& piece) {
    for (std::size_t lo = 0; lo < n;) {
      const std::size_t m = span(n - lo);
      piece(lo, lo + m);
      count(m);
      lo += m;
    }
  }

private:
  std::size_t left_;
};

}  // namespace qm
