// The Python class Pcf64iTensor.

#include "python/tensor_class.h"

QM_PY_INSTANTIATE_TENSOR_CLASS(qm::Pcf<long, long>)
