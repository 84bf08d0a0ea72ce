#pragma once
// Long walks on the calling thread answer interrupts (Ctrl-C). A walk counts
// the elements it visits and, about every kInterruptPollElements of them,
// calls the interrupt check that the embedding layer installed; the check
// throws to end the walk when an interrupt is pending. The Python layer
// installs one that runs Python's signal handlers on a thread holding the
// GIL; without an installed check nothing is called. The count carries over
// from one walk to the next on the same thread, so a call made of many short
// walks polls as well.
//
// Elements written before the check threw stay written, as with any other
// failure in the walk.

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace qm {

// Throws when the work in progress should end; otherwise returns.
using InterruptCheck = void (*)();
void install_interrupt_check(InterruptCheck check) noexcept;

inline constexpr std::size_t kInterruptPollElements = std::size_t{1} << 20;

namespace detail {
inline thread_local std::size_t tls_poll_left = kInterruptPollElements;
void run_interrupt_check();
}  // namespace detail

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

  // Visits [0, n) as piece(lo, hi) over consecutive pieces that end where a
  // check is due, counting each. When piece returns bool, false ends the
  // visit and the result is false; otherwise the result is true.
  template <class Piece>
  bool for_each_piece(std::size_t n, Piece&& piece) {
    for (std::size_t lo = 0; lo < n;) {
      const std::size_t hi = lo + std::min(n - lo, left_);
      if constexpr (std::is_same_v<std::invoke_result_t<Piece&, std::size_t, std::size_t>, bool>) {
        if (!piece(lo, hi)) return false;
      } else {
        piece(lo, hi);
      }
      count(hi - lo);
      lo = hi;
    }
    return true;
  }

private:
  std::size_t left_;
};

}  // namespace qm
