// The equality operators of SymmetricMatrix32Tensor.

#include "python/tensor_arithmetic_rows_impl.h"

QM_PY_INSTANTIATE_ARITHMETIC_ROWS(qm::SymmetricMatrix<float>)
