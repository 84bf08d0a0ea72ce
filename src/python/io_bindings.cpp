// The IoOps class: saving and loading tensors and objects.

#include "python/register.h"

namespace qm_py {

void register_IoOps_class(py::module_&) {}

}  // namespace qm_py
