// The persistence submodule: barcodes, their tensors, summaries and jobs.

#include "python/register.h"

namespace qm_py {

void register_persistence_module(py::module_& m) { m.def_submodule("persistence"); }

}  // namespace qm_py
