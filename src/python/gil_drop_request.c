/* Whether another thread waits for the GIL (Python's eval loop lets go of
 * the GIL only then, and so do the long walks that let other threads run),
 * whether this is the main thread (the one that runs signal handlers), and
 * which Python frame this thread runs at which depth of calls. They live
 * in the interpreter's internal state, read here, in C, because the
 * internal headers are not C++. */

#define Py_BUILD_CORE 1
#include <Python.h>

#include "python/python_place.h"

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#include <internal/pycore_interp.h>
#include <internal/pycore_pystate.h>
#include <internal/pycore_runtime.h>

int qm_gil_drop_requested(void) {
  return _Py_atomic_load_relaxed(&PyInterpreterState_Get()->ceval.gil_drop_request);
}

int qm_on_main_thread(void) { return PyThread_get_thread_ident() == _PyRuntime.main_thread; }

/* A frame object is not made for the frame, as PyEval_GetFrame would: that
 * allocates, and may collect garbage. The depth is the recursion limit's
 * count of calls: a Python function counts by its frame, a builtin function
 * (this module's among them) called from C, as functools.partial or a
 * finalizer calls it, by the call itself. So a call of this module's made
 * within another, with a frame or without, is deeper. */
struct qm_python_place qm_current_python_place(void) {
  const PyThreadState* tstate = _PyThreadState_GET();
  const struct qm_python_place place = {tstate->cframe->current_frame,
                                        tstate->recursion_limit - tstate->recursion_remaining};
  return place;
}
#else
/* Another layout: let go at every poll, on every thread. */
int qm_gil_drop_requested(void) { return 1; }
int qm_on_main_thread(void) { return 0; }
struct qm_python_place qm_current_python_place(void) {
  const struct qm_python_place place = {PyEval_GetFrame(), 0};
  return place;
}
#endif
