// The arithmetic and comparison operators of Pcf32iTensor.

#include "python/tensor_arithmetic_rows_impl.h"

QM_PY_INSTANTIATE_ARITHMETIC_ROWS(qm::Pcf<int, int>)
