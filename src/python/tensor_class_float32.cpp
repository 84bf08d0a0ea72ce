// The Python class Float32Tensor.

#include "python/tensor_class.h"

QM_PY_INSTANTIATE_TENSOR_CLASS(float)
