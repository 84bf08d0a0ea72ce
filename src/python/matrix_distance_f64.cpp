/*
 * Instantiates the shared matrix class template for distance matrices of doubles.
 */
#include "python/matrix_class.h"
#include "python/register.h"

namespace qm_py {

void register_DistanceMatrix_f64_class(py::module_& m, const std::string& suffix) {
  register_matrix_class<qm::DistanceMatrix<double>>(m, suffix);
}

}  // namespace qm_py
