#include "python/gil_free_wait.h"

namespace qm_py {

std::optional<pybind11::error_already_set> run_signal_handlers(bool held) {
  std::optional<GilHold> hold;
  if (!held) hold.emplace();
  const qm::SubmitScope handlers_submit_apart;
  if (PyErr_CheckSignals() == 0) return std::nullopt;
  return pybind11::error_already_set();
}

}  // namespace qm_py
