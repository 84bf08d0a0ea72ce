#include "module/interpreter_gate.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "module/after_fork.h"

namespace qm {

namespace detail {
std::atomic<bool> g_gate_closed{false};
}

namespace {

using detail::GateSlot;

struct Slots {
  std::mutex mutex;
  std::vector<GateSlot*> all;
};

Slots* g_slots = nullptr;
thread_local GateSlot* tls_slot = nullptr;  // the calling thread's, once it has one
std::atomic<bool> g_stranded{false};

// The threads inside when the process forked stay behind: a child finds
// only the forking thread's entries. The list is held across the fork so
// that the child finds it whole. A child forked during the exit is not
// exiting: its gate is open.
void hold_slots_for_fork() { g_slots->mutex.lock(); }
void release_slots_in_parent() { g_slots->mutex.unlock(); }
void release_slots_in_child() {
  for (GateSlot* slot : g_slots->all) {
    if (slot == tls_slot) continue;
    slot->inside.store(0);
    slot->taken.store(false);
  }
  detail::g_gate_closed.store(false);
  g_stranded.store(false);
  g_slots->mutex.unlock();
}

Slots& slots() {
  // Never destroyed: threads may outlive statics.
  static Slots* registry = [] {
    g_slots = new Slots;
    at_fork(&hold_slots_for_fork, &release_slots_in_parent, &release_slots_in_child);
    return g_slots;
  }();
  return *registry;
}

GateSlot* claim_slot() {
  Slots& s = slots();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (GateSlot* slot : s.all) {
    bool free = false;
    if (slot->taken.compare_exchange_strong(free, true)) return slot;
  }
  auto* slot = new GateSlot;
  slot->taken.store(true);
  s.all.push_back(slot);
  return slot;
}

struct SlotHolder {
  GateSlot* slot = tls_slot = claim_slot();
  ~SlotHolder() { slot->taken.store(false); }
};

std::atomic<LockedRunner> g_runner{nullptr};

std::size_t threads_inside() {
  Slots& s = slots();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::size_t inside = 0;
  for (const GateSlot* slot : s.all) inside += slot->inside.load() != 0;
  return inside;
}

}  // namespace

InterpreterGate::Pass InterpreterGate::own_pass() {
  thread_local SlotHolder holder;
  return Pass(holder.slot);
}

bool InterpreterGate::close(std::chrono::steady_clock::time_point deadline) noexcept {
  slots();  // its fork handlers, which open the gate in a child, are in place first
  detail::g_gate_closed.store(true);
  // Runs once, at exit; the threads inside normally finish a short call.
  while (threads_inside() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      g_stranded.store(true);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool InterpreterGate::stranded() noexcept { return g_stranded.load(); }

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
