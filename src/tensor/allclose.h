#pragma once
// Closeness of two float tensors of one shape: |a - b| <= rtol * |b| + atol
// with one rounding on the right, computed in the element's precision.
// Exactly equal elements are close, infinities included; NaN never is.

#include "tensor/tensor.h"

namespace qm {

template <class T>
bool allclose(const Tensor<T>& a, const Tensor<T>& b, double atol, double rtol);

}  // namespace qm
