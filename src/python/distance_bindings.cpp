// Distance and inner-product classes: pairwise, cross and kernel matrices.

#include "python/register.h"

namespace qm_py {

void register_Distance_f32_f32_class(py::module_&, const std::string&) {}
void register_Distance_f64_f64_class(py::module_&, const std::string&) {}
void register_InnerProduct_classes(py::module_&) {}

}  // namespace qm_py
