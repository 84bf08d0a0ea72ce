#pragma once
// An interrupt check that counts its calls and throws from a chosen one on,
// for the tests of the long walks' polls.

#include <cstddef>
#include <stdexcept>

#include "module/interrupt_poll.h"

namespace qm_test {

struct Interrupt : std::runtime_error {
  Interrupt() : std::runtime_error("interrupted") {}
};

inline std::size_t g_checks = 0;
inline std::size_t g_throw_at = 0;  // the first check that throws (0: none)

inline void counting_check() {
  ++g_checks;
  if (g_throw_at != 0 && g_checks >= g_throw_at) throw Interrupt();
}

// Installs the counting check for one test or call, from a fresh count; make
// the inputs before it, so that only the call is counted.
struct CheckGuard {
  explicit CheckGuard(std::size_t throw_at = 0) {
    g_checks = 0;
    g_throw_at = throw_at;
    qm::detail::tls_poll_left = qm::kInterruptPollElements;
    qm::install_interrupt_check(&counting_check);
  }
  ~CheckGuard() { qm::install_interrupt_check(nullptr); }
  CheckGuard(const CheckGuard&) = delete;
  CheckGuard& operator=(const CheckGuard&) = delete;
};

constexpr std::size_t kPoll = qm::kInterruptPollElements;

}  // namespace qm_test
