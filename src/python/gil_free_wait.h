#pragma once
// The wait the bindings hand to blocking parallel operations: the GIL is
// released while the pool works, so other Python threads keep running. The
// operations hold their own handles on their inputs and outputs meanwhile.

#include <future>

#include <pybind11/pybind11.h>

namespace qm_py {

inline void gil_free_wait(std::future<void>& run) {
  if (PyGILState_Check()) {
    pybind11::gil_scoped_release release;
    run.wait();
  } else {
    run.wait();
  }
}

}  // namespace qm_py
