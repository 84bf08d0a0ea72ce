#pragma once
// Python-visible wrapper of a standard future. Nothing in the library returns
// one with a shared state; Python can only construct empty ones.

#include <chrono>
#include <future>
#include <string>

#include <pybind11/pybind11.h>

#include "python/gil_release.h"

namespace qm_py {

template <class T>
struct Future {
  std::future<T> future_;

  std::future_status wait_for(int ms) {
    if (!future_.valid()) throw std::future_error(std::future_errc::no_state);
    if (future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      return std::future_status::ready;
    if (ms < 1) return std::future_status::timeout;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return future_.wait_until(deadline);
  }
};

// Registers the class "Future" + suffix with __init__ and wait_for.
template <class T>
void register_future_class(pybind11::module_& m, const std::string& suffix) {
  namespace py = pybind11;
  py::class_<Future<T>>(m, ("Future" + suffix).c_str())
      .def(py::init<>())
      .def("wait_for", &Future<T>::wait_for, py::call_guard<GilRelease>());
}

}  // namespace qm_py
