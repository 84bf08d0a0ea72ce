// Shape, slices, casts, the tensor classes and numpy conversion.

#include "python/register.h"

namespace qm_py {

void register_tensor_classes(py::module_&) {}
void register_ndarray_to_tensor(py::module_&) {}

}  // namespace qm_py
