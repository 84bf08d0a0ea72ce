// The Python class Pcf32iTensor.

#include "python/tensor_class.h"

QM_PY_INSTANTIATE_TENSOR_CLASS(qm::Pcf<int, int>)
