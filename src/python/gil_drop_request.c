/* Whether another thread waits for the GIL (Python's eval loop lets go of
 * the GIL only then, and so do the long walks that let other threads run),
 * whether this is the main thread (the one that runs signal handlers), and
 * which Python frame this thread runs. They live in the interpreter's
 * internal state, read here, in C, because the internal headers are not
 * C++. */

#define Py_BUILD_CORE 1
#include <Python.h>

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#include <internal/pycore_interp.h>
#include <internal/pycore_pystate.h>
#include <internal/pycore_runtime.h>

int qm_gil_drop_requested(void) {
  return _Py_atomic_load_relaxed(&PyInterpreterState_Get()->ceval.gil_drop_request);
}

int qm_on_main_thread(void) { return PyThread_get_thread_ident() == _PyRuntime.main_thread; }

/* Needs the GIL. A frame object is not made for it, as PyEval_GetFrame
 * would: that allocates, and may collect garbage. */
const void* qm_current_python_frame(void) { return _PyThreadState_GET()->cframe->current_frame; }
#else
/* Another layout: let go at every poll, on every thread. */
int qm_gil_drop_requested(void) { return 1; }
int qm_on_main_thread(void) { return 0; }
const void* qm_current_python_frame(void) { return PyEval_GetFrame(); }
#endif
