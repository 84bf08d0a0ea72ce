#pragma once
// Where pool workers may meet the Python interpreter: native functions given
// by address (a ctypes function takes the GIL inside) and job outputs handed
// over to Python. Once the interpreter has begun to exit, no worker may enter
// it: finalization ends such a thread with a forced unwind that the pool
// cannot pass on. The gate counts the threads inside; closing it refuses
// later entries and waits, for a bounded time, for those inside.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>

#include "module/thread_end.h"

namespace qm {

namespace detail {

// One thread's count of entries, written only by that thread, on a cache
// line of its own. A slot outlives its thread and is handed to a later one.
struct alignas(64) GateSlot {
  std::atomic<std::size_t> inside{0};
  std::atomic<bool> taken{false};
};

extern std::atomic<bool> g_gate_closed;

}  // namespace detail

class InterpreterGate {
public:
  // The calling thread's way through the gate. Looked up once, it makes an
  // entry cheap enough for every call of a native function. Use it on the
  // thread that took it only.
  class Pass {
  public:
    // False once the gate is closed; otherwise the thread is inside until
    // it calls leave(). Entries may nest.
    bool try_enter() noexcept {
      const std::size_t before = slot_->inside.load(std::memory_order_relaxed);
      // This store and close()'s store of the flag are both sequentially
      // consistent, and each side then reads the other's: either close()
      // sees this entry, or this entry sees the gate closed.
      slot_->inside.store(before + 1);
      if (detail::g_gate_closed.load()) {
        slot_->inside.store(before, std::memory_order_release);
        return false;
      }
      return true;
    }
    void leave() noexcept {
      slot_->inside.store(slot_->inside.load(std::memory_order_relaxed) - 1,
                          std::memory_order_release);
    }
    bool inside() const noexcept { return slot_->inside.load(std::memory_order_relaxed) != 0; }

  private:
    friend class InterpreterGate;
    explicit Pass(detail::GateSlot* slot) : slot_(slot) {}
    detail::GateSlot* slot_;
  };

  static Pass own_pass();

  static bool try_enter() noexcept { return own_pass().try_enter(); }
  static void leave() noexcept { own_pass().leave(); }
  // Whether the calling thread is inside: the exit waits for it.
  static bool inside() noexcept { return own_pass().inside(); }
  // Refuses later entries; true once no thread is inside, false when some
  // still are at the deadline. The caller must not hold anything a thread
  // inside waits for (the GIL).
  static bool close(std::chrono::steady_clock::time_point deadline) noexcept;
  // True when the gate was closed with threads still inside: whatever they
  // hold may never be released, so the exit waits for nothing more.
  static bool stranded() noexcept;
};

// One call that may enter the interpreter. Throws std::runtime_error
// "the interpreter is exiting" once the gate is closed.
class InterpreterGateScope {
public:
  explicit InterpreterGateScope(InterpreterGate::Pass pass = InterpreterGate::own_pass())
      : pass_(pass) {
    if (!pass_.try_enter()) throw std::runtime_error("the interpreter is exiting");
  }
  ~InterpreterGateScope() { pass_.leave(); }
  InterpreterGateScope(const InterpreterGateScope&) = delete;
  InterpreterGateScope& operator=(const InterpreterGateScope&) = delete;

private:
  InterpreterGate::Pass pass_;
};

// Runs fn(arg) while no Python code runs: the Python layer installs a runner
// that holds the GIL around it; without one (no interpreter) fn runs at once.
// False when the runner refused because the interpreter is exiting; fn did
// not run then. fn must not throw.
using LockedRunner = bool (*)(void (*fn)(void*), void* arg);
void set_locked_runner(LockedRunner runner) noexcept;
bool run_locked(void (*fn)(void*), void* arg) noexcept;

template <class F>
bool run_locked(F& fn) noexcept {
  return run_locked([](void* p) { (*static_cast<F*>(p))(); }, &fn);
}

}  // namespace qm
