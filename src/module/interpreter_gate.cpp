#include "module/interpreter_gate.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace qm {

namespace {

std::atomic<bool> g_closed{false};
std::atomic<std::size_t> g_inside{0};
std::atomic<LockedRunner> g_runner{nullptr};

}  // namespace

bool InterpreterGate::try_enter() noexcept {
  // Both sides use sequentially consistent order: either close() sees this
  // entry, or this entry sees the gate closed.
  g_inside.fetch_add(1);
  if (g_closed.load()) {
    g_inside.fetch_sub(1);
    return false;
  }
  return true;
}

void InterpreterGate::leave() noexcept { g_inside.fetch_sub(1); }

void InterpreterGate::close() noexcept {
  g_closed.store(true);
  // Runs once, at exit; the threads inside finish a short call.
  while (g_inside.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void set_locked_runner(LockedRunner runner) noexcept { g_runner.store(runner); }

bool run_locked(void (*fn)(void*), void* arg) noexcept {
  LockedRunner runner = g_runner.load();
  if (runner == nullptr) {
    fn(arg);
    return true;
  }
  return runner(fn, arg);
}

}  // namespace qm
