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
// be caught by finalization half-way. Pool workers never park: they enter
// the interpreter only through the gate of module/interpreter_gate.h, which
// the exit closes, and the exit waits for those inside, so one that lets go
// of the GIL there (a long call made by a native callback) takes it back.
// A process forked once the exit has begun is not exiting: none of its
// threads parks, its gate is open, and its own exit starts afresh.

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

  // Called, with the GIL held, on the thread that will finalize the
  // interpreter, before any exit handler of the program runs (once the
  // threads that are not daemons have ended): from then on other threads
  // that would re-take the GIL here park, the pool work of their calls is
  // asked to stop (no thread will take its result), and the exit's waits on
  // this thread are bounded (module/exit_budget.h). Jobs run on. Later
  // calls change nothing.
  static void mark_exit();

  // Called by the module's own exit handler, with the GIL held, on the
  // thread that will finalize the interpreter (marks the exit first if
  // nothing did); asks all pool work going on to stop, closes the
  // interpreter gate and returns when no other thread is re-taking the GIL
  // here or is inside the gate, or once the exit's budget is spent. In that
  // case a thread stays inside (a native callback waiting for something the
  // exiting thread holds): one line on stderr says so, and the process ends
  // with its exit status as soon as the interpreter has finalized, without
  // the teardown that would wait for it.
  static void begin_exit();

  // Called by the exit handler when pool work it asked to stop has not
  // ended within 10 s (a native function that never returns holds it): one
  // line on stderr, and the process ends as above.
  static void end_without_pool_work();

  // True once the exit gave up waiting (either of the two above): what it
  // gave up on may never end, so nothing waits for it any more.
  static bool exit_gave_up();

  // Installs the runner with which pool workers hand job outputs over to
  // Python (qm::run_locked): the GIL is held around the hand-over, and once
  // the exit has begun nothing is handed over.
  static void install_locked_runner();

private:
  PyThreadState* state_;
};

// Holds the GIL for a short while on a thread that released it (or never had
// it), with the same parking rule at exit as GilRelease.
class GilHold {
public:
  GilHold();
  ~GilHold() noexcept(false);
  GilHold(const GilHold&) = delete;
  GilHold& operator=(const GilHold&) = delete;

private:
  PyGILState_STATE state_;
};

}  // namespace qm_py
