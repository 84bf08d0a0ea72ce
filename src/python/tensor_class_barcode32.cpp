// The Python class Barcode32Tensor.

#include "python/tensor_class.h"

QM_PY_INSTANTIATE_TENSOR_CLASS(qm::ph::Barcode<float>)
