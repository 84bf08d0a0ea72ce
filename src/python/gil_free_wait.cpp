#include "python/gil_free_wait.h"

#include "module/python_code_span.h"

namespace qm_py {

std::optional<pybind11::error_already_set> run_signal_handlers(bool held) {
  std::optional<GilHold> hold;
  if (!held) hold.emplace();
  // A handler's own calls are calls of their own: they neither cancel this
  // call's runs nor let go under its permission.
  const qm::SubmitScope handlers_submit_apart;
  const qm::PythonCodeSpan handlers;
  if (PyErr_CheckSignals() == 0) return std::nullopt;
  return pybind11::error_already_set();
}

}  // namespace qm_py
