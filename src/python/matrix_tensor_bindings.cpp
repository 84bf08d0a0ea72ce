// Tensor classes whose elements are symmetric or distance matrices: the one
// tensor-class template, instantiated in tensor_class_<key>.cpp.

#include "python/register.h"
#include "python/tensor_registration.h"

namespace qm_py {

#define QM_PY_DEFINE_MATRIX_TENSOR_CLASS(Key, ...)                                         \
  void register_##Key##Tensor_class(py::module_& m, const std::string& key,                \
                                    const std::string& suffix) {                           \
    register_tensor_class<__VA_ARGS__>(m, key, suffix);                                    \
  }
QM_MATRIX_ELEMENT_TYPES(QM_PY_DEFINE_MATRIX_TENSOR_CLASS)
#undef QM_PY_DEFINE_MATRIX_TENSOR_CLASS

}  // namespace qm_py
