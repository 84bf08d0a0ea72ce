#pragma once
// Where pool workers may meet the Python interpreter: native functions given
// by address (a ctypes function takes the GIL inside) and job outputs handed
// over to Python. Once the interpreter has begun to exit, no worker may enter
// it: finalization ends such a thread with a forced unwind that the pool
// cannot pass on. The gate counts the workers inside; closing it refuses
// later entries and waits for those inside.

#include <stdexcept>

namespace qm {

class InterpreterGate {
public:
  // False once the gate is closed; otherwise the caller is inside until it
  // calls leave().
  static bool try_enter() noexcept;
  static void leave() noexcept;
  // Refuses later entries; returns when no thread is inside. The caller must
  // not hold anything a thread inside waits for (the GIL).
  static void close() noexcept;
};

// One call that may enter the interpreter. Throws std::runtime_error
// "the interpreter is exiting" once the gate is closed.
class InterpreterGateScope {
public:
  InterpreterGateScope() {
    if (!InterpreterGate::try_enter()) throw std::runtime_error("the interpreter is exiting");
  }
  ~InterpreterGateScope() { InterpreterGate::leave(); }
  InterpreterGateScope(const InterpreterGateScope&) = delete;
  InterpreterGateScope& operator=(const InterpreterGateScope&) = delete;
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
