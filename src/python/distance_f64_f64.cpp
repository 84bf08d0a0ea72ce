/*
 * Instantiates the distance bindings for double, under "Distance" plus the caller's suffix.
 */
#include "python/distance_bindings.h"
#include "python/register.h"

namespace qm_py {

void register_Distance_f64_f64_class(py::module_& m, const std::string& suffix) {
  register_distance_class<double>(m, suffix);
}

}  // namespace qm_py
