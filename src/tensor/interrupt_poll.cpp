/*
 * Keeps one process-wide interrupt check that polling threads load and call.
 */
#include "tensor/interrupt_poll.h"

#include <atomic>

namespace qm {

namespace {
std::atomic<InterruptCheck> g_interrupt_check{nullptr};
}

void install_interrupt_check(InterruptCheck check) noexcept {
  g_interrupt_check.store(check, std::memory_order_release);
}

namespace detail {

void run_interrupt_check() {
  if (tls_checks_held) return;
  // A single load, so the pointer tested is the one called.
  if (const InterruptCheck check = g_interrupt_check.load(std::memory_order_acquire)) check();
}

}  // namespace detail

}  // namespace qm
