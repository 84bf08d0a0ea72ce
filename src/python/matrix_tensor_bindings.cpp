// Tensor classes whose elements are symmetric or distance matrices.

#include "python/register.h"
#include "python/tensor_registration.h"

namespace qm_py {

void register_SymmetricMatrix32Tensor_class(py::module_&, const std::string&, const std::string&) {}
void register_SymmetricMatrix64Tensor_class(py::module_&, const std::string&, const std::string&) {}

void register_DistanceMatrix32Tensor_class(py::module_& m, const std::string& key,
                                           const std::string& suffix) {
  register_tensor_class<qm::DistanceMatrix<float>>(m, key, suffix);
}

void register_DistanceMatrix64Tensor_class(py::module_& m, const std::string& key,
                                           const std::string& suffix) {
  register_tensor_class<qm::DistanceMatrix<double>>(m, key, suffix);
}

}  // namespace qm_py
