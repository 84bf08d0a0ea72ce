// The arithmetic and comparison operators of Pcf64iTensor.

#include "python/tensor_arithmetic_rows_impl.h"

QM_PY_INSTANTIATE_ARITHMETIC_ROWS(qm::Pcf<long, long>)
