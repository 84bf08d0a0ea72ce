// The arithmetic and comparison operators of Uint32Tensor.

#include "python/tensor_arithmetic_rows_impl.h"

QM_PY_INSTANTIATE_ARITHMETIC_ROWS(unsigned int)
