// SymmetricMatrix and DistanceMatrix classes.

#include "python/register.h"

namespace qm_py {

// Empty body: the call adds nothing to the module and ignores the suffix, as do the three below.
void register_SymmetricMatrix_f32_class(py::module_&, const std::string&) {}
void register_SymmetricMatrix_f64_class(py::module_&, const std::string&) {}
void register_DistanceMatrix_f32_class(py::module_&, const std::string&) {}
void register_DistanceMatrix_f64_class(py::module_&, const std::string&) {}

}  // namespace qm_py
