// Reductions and norms of Pcf tensors.

#include "python/register.h"

namespace qm_py {

void register_Reductions_classes(py::module_&) {}
void register_Norms_classes(py::module_&) {}

}  // namespace qm_py
