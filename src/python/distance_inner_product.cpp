/*
 * Binds the L2 kernel for float and double, as two classes whose suffixes are fixed here.
 */
#include "python/distance_bindings.h"
#include "python/register.h"

namespace qm_py {

void register_InnerProduct_classes(py::module_& m) {
  register_inner_product_class<float>(m, "_f32_f32");
  register_inner_product_class<double>(m, "_f64_f64");
}

}  // namespace qm_py
