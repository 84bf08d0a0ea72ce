#pragma once
// The one way this module releases the GIL around a wait. Use it as a scope
// guard or as `py::call_guard<GilRelease>()`.
//
// While the interpreter finalizes, CPython 3.11 ends any other thread that
// re-takes the GIL with pthread_exit. Its forced unwind aborts the process
// when it meets a noexcept frame (a destructor, a deleter), and a daemon
// thread that polls a job meets one on every return. So once the exit has
// begun (the exit handler ran), any other thread that would re-take the GIL
// here is parked instead: it sleeps, without the GIL, until the process ends.
// Threads already re-taking it when the exit begins finish first, so none can
// be caught by finalization half-way.

#include <pybind11/pybind11.h>

namespace qm_py {

class GilRelease {
public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  // Not noexcept: a forced unwind that still comes (an exit that never ran
  // the exit handler) passes through here untouched.
  ~GilRelease() noexcept(false) { restore_gil(state_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

  // Re-takes the GIL, or parks the thread for good once the exit has begun
  // and this thread is not the one ending the interpreter.
  static void restore_gil(PyThreadState* state);

  // Called by the exit handler, with the GIL held, on the thread that will
  // finalize the interpreter; returns when no other thread is re-taking the
  // GIL here.
  static void begin_exit();

private:
  PyThreadState* state_;
};

}  // namespace qm_py
