// The Python class Int64Tensor.

#include "python/tensor_class.h"

QM_PY_INSTANTIATE_TENSOR_CLASS(long)
