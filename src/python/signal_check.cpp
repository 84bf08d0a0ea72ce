#include "python/signal_check.h"

#include <pybind11/pybind11.h>

#include "module/executor.h"
#include "tensor/interrupt_poll.h"

namespace qm_py {

namespace {

void check_signals() {
  // Only a thread holding the GIL may run the handlers; a worker holds it
  // only to hand job outputs over, where nothing may be raised.
  if (qm::on_pool_worker() || Py_IsInitialized() == 0 || PyGILState_Check() == 0) return;
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

}  // namespace

void install_signal_check() { qm::install_interrupt_check(&check_signals); }

}  // namespace qm_py
