#include "python/signal_check.h"

#include <pybind11/pybind11.h>

#include "module/interrupt_poll.h"
#include "module/python_code_span.h"
#include "python/gil_release.h"
#include "python/gil_yield_scope.h"

extern "C" int qm_gil_drop_requested(void);
extern "C" int qm_on_main_thread(void);

namespace qm_py {

void yield_gil_if_requested() {
  const qm::detail::LetGoPermission& permission = qm::detail::tls_let_go;
  if (!permission.allowed || qm_gil_drop_requested() == 0) return;
  if (qm_on_main_thread() != 0) return;
  const qm_python_place place = qm_current_python_place();
  if (place.frame != permission.frame || place.depth != permission.depth) return;
  // Letting go with the request set hands the GIL to the waiting thread
  // before this one may take it back.
  GilRelease release;
}

namespace {

void check_signals() {
  // Only a thread holding the GIL may run the handlers (pool workers never
  // reach this check).
  if (Py_IsInitialized() == 0 || PyGILState_Check() == 0) return;
  {
    const qm::PythonCodeSpan handlers;
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
  }
  yield_gil_if_requested();
}

}  // namespace

void install_signal_check() {
  qm::install_interrupt_check(&check_signals);
  // A pool worker holds the GIL only in a native callback, and then only a
  // call made by the callback's Python code opens a GilYieldScope: where
  // none is open the yield touches nothing of Python's. Signal handlers run
  // on the main thread only.
  qm::install_pool_worker_check(&yield_gil_if_requested);
}

}  // namespace qm_py
