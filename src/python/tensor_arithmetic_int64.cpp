// The arithmetic and comparison operators of Int64Tensor.

#include "python/tensor_arithmetic_rows_impl.h"

QM_PY_INSTANTIATE_ARITHMETIC_ROWS(long)
