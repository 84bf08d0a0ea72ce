#include "module/interrupt_poll.h"

#include <atomic>

#include "module/executor.h"

namespace qm {

namespace {
std::atomic<InterruptCheck> g_interrupt_check{nullptr};
std::atomic<InterruptCheck> g_pool_worker_check{nullptr};
}

void install_interrupt_check(InterruptCheck check) noexcept {
  g_interrupt_check.store(check, std::memory_order_release);
}

void install_pool_worker_check(InterruptCheck check) noexcept {
  g_pool_worker_check.store(check, std::memory_order_release);
}

namespace detail {

void run_interrupt_check() {
  if (tls_checks_held) return;
  // On a pool worker the interrupt is the stop of the run (its caller gave up
  // waiting): an item long in itself ends at its next poll.
  if (on_pool_worker()) {
    if (run_cancelled()) throw RunCancelled();
    if (const InterruptCheck check = g_pool_worker_check.load(std::memory_order_acquire)) check();
    return;
  }
  if (const InterruptCheck check = g_interrupt_check.load(std::memory_order_acquire)) check();
}

}  // namespace detail

}  // namespace qm
