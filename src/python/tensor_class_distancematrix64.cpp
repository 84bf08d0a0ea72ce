// The Python class DistanceMatrix64Tensor.

#include "python/tensor_class.h"

QM_PY_INSTANTIATE_TENSOR_CLASS(qm::DistanceMatrix<double>)
