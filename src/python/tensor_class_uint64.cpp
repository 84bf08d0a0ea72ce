// The Python class Uint64Tensor.

#include "python/tensor_class.h"

QM_PY_INSTANTIATE_TENSOR_CLASS(unsigned long)
