#include "module/exit_budget.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace qm {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_begun{false};
std::atomic<std::thread::id> g_exiting_thread{};
// Nanoseconds of waiting left.
std::atomic<std::int64_t> g_left{std::chrono::nanoseconds(kExitWait).count()};

}  // namespace

void ExitBudget::begin() noexcept {
  bool expected = false;
  if (!g_begun.compare_exchange_strong(expected, true)) return;
  g_exiting_thread.store(std::this_thread::get_id());
}

bool ExitBudget::begun() noexcept { return g_begun.load(); }

bool ExitBudget::bounds_this_thread() noexcept {
  return g_begun.load() && g_exiting_thread.load() == std::this_thread::get_id();
}

ExitWait::ExitWait() noexcept : start_(Clock::now()), counted_(ExitBudget::begun()) {
  const std::int64_t left = counted_ ? g_left.load() : std::chrono::nanoseconds(kExitWait).count();
  deadline_ = start_ + std::max<Clock::duration>(std::chrono::nanoseconds(left), kExitWaitFloor);
}

ExitWait::~ExitWait() { stop_counting(); }

void ExitWait::stop_counting() noexcept {
  if (!counted_) return;
  counted_ = false;
  g_left.fetch_sub(std::chrono::nanoseconds(Clock::now() - start_).count());
}

}  // namespace qm
