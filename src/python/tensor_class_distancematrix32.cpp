// The Python class DistanceMatrix32Tensor.

#include "python/tensor_class.h"

QM_PY_INSTANTIATE_TENSOR_CLASS(qm::DistanceMatrix<float>)
