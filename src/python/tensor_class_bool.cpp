// The Python class BoolTensor.

#include "python/tensor_class.h"

QM_PY_INSTANTIATE_TENSOR_CLASS(bool)
