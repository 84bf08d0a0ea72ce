// The equality operators of SymmetricMatrix64Tensor.

#include "python/tensor_arithmetic_rows_impl.h"

QM_PY_INSTANTIATE_ARITHMETIC_ROWS(qm::SymmetricMatrix<double>)
