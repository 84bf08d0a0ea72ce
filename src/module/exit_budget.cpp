/*
 * Shares one allowance of waiting time among the waits of the exit, in process-wide atomics. The
 * first begin() records its thread; a default ExitWait made after that takes its deadline from
 * what is left. When a wait ends or stops counting, its elapsed time comes off, once.
 */
#include "module/exit_budget.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include "module/after_fork.h"

namespace qm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kWholeBudget = std::chrono::nanoseconds(kExitWait).count();

std::atomic<bool> g_begun{false};
std::atomic<std::thread::id> g_exiting_thread{};
// Nanoseconds of waiting left.
std::atomic<std::int64_t> g_left{kWholeBudget};

// A child forked once the exit had begun is not exiting: its own exit, when
// it comes, has the whole budget.
void forget_the_exit() {
  g_begun.store(false);
  g_exiting_thread.store(std::thread::id());
  g_left.store(kWholeBudget);
}

[[maybe_unused]] const bool g_forgets_the_exit = (at_fork(nullptr, nullptr, &forget_the_exit), true);

}  // namespace

void ExitBudget::begin() noexcept {
  bool expected = false;
  if (!g_begun.compare_exchange_strong(expected, true)) return;
  // Until this store the id is the default one, which equals no running thread's, so
  // bounds_this_thread() is still false.
  g_exiting_thread.store(std::this_thread::get_id());
}

bool ExitBudget::begun() noexcept { return g_begun.load(); }

bool ExitBudget::bounds_this_thread() noexcept {
  return g_begun.load() && g_exiting_thread.load() == std::this_thread::get_id();
}

ExitWait::ExitWait() noexcept : start_(Clock::now()), counted_(ExitBudget::begun()) {
  const std::int64_t left = counted_ ? g_left.load() : kWholeBudget;
  // With 3 s left the deadline is 3 s away; with 20 ms left, or a negative rest, it is 100 ms
  // away.
  deadline_ = start_ + std::max<Clock::duration>(std::chrono::nanoseconds(left), kExitWaitFloor);
}

ExitWait::ExitWait(JustAskedToStop) noexcept
    : start_(Clock::now()), deadline_(start_ + kExitWait), counted_(ExitBudget::begun()) {}

ExitWait::~ExitWait() { stop_counting(); }

void ExitWait::stop_counting() noexcept {
  if (!counted_) return;
  counted_ = false;
  // May go below zero: a 100 ms wait begun with 20 ms left leaves -80 ms, which the floor in the
  // constructor absorbs.
  g_left.fetch_sub(std::chrono::nanoseconds(Clock::now() - start_).count());
}

}  // namespace qm
