#pragma once
// The `_sim` submodule of the test-only module _qm_cudasim.

#include <pybind11/pybind11.h>

namespace qm_py {
void register_cuda_sim(pybind11::module_& m);
}
