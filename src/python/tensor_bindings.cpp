// Shape, slices, casts and the thirteen tensor classes, in registration order.

#include "python/register.h"
#include "python/signal_check.h"
#include "python/tensor_registration.h"

namespace qm_py {

void register_tensor_support(py::module_& m) {
  register_shape_and_slices(m);
  // The casts come before the classes they convert: their signatures show the
  // C++ type names, and the classes are looked up when a cast is called.
  register_cast_functions(m);
}

void register_tensor_classes(py::module_& m) {
  // Long walks over tensors answer Ctrl-C from here on.
  install_signal_check();
  register_tensor_support(m);
#define QM_PY_REGISTER_TENSOR_CLASS(Key, ...) register_tensor_class<__VA_ARGS__>(m, #Key, "");
  QM_PY_TENSOR_CLASSES(QM_PY_REGISTER_TENSOR_CLASS)
#undef QM_PY_REGISTER_TENSOR_CLASS
}

}  // namespace qm_py
