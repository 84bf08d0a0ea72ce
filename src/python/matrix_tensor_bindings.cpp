// Tensor classes whose elements are symmetric or distance matrices: the one
// tensor-class template, instantiated in tensor_class_<key>.cpp.

#include "python/register.h"
#include "python/tensor_registration.h"

namespace qm_py {

QM_MATRIX_ELEMENT_TYPES(QM_PY_DEFINE_TENSOR_CLASS_ENTRY)

}  // namespace qm_py
