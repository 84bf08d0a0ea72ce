// Tensor classes whose elements are symmetric or distance matrices.

#include "python/register.h"

namespace qm_py {

void register_SymmetricMatrix32Tensor_class(py::module_&, const std::string&, const std::string&) {}
void register_SymmetricMatrix64Tensor_class(py::module_&, const std::string&, const std::string&) {}
void register_DistanceMatrix32Tensor_class(py::module_&, const std::string&, const std::string&) {}
void register_DistanceMatrix64Tensor_class(py::module_&, const std::string&, const std::string&) {}

}  // namespace qm_py
