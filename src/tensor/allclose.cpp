/*
 * Compares two tensors pair by pair, each addressed by its own offset and strides, so views of
 * different layout can be compared. Different shapes give false, not an error.
 */
#include "tensor/allclose.h"

#include <cmath>
#include <cstdint>

#include "tensor/offset_walk.h"

namespace qm {

template <class T>
bool allclose(const Tensor<T>& a, const Tensor<T>& b, double atol, double rtol) {
  if (a.shape != b.shape) return false;
  // A float tensor compares with the float nearest to each tolerance.
  const T at = static_cast<T>(atol);
  const T rt = static_cast<T>(rtol);
  const T* x = a.data.get();
  const T* y = b.data.get();
  bool close = true;
  detail::walk_offsets<2>(a.shape,
                          {detail::addressing_strides(a).data(), detail::addressing_strides(b).data()},
                          {a.offset, b.offset}, [&](std::int64_t p, std::int64_t q) {
                            const T u = x[p], v = y[q];
                            // The equality test is needed for infinities: inf - inf is NaN, which
                            // fails the comparison. close is overwritten at each pair, so the
                            // result relies on the walk ending once false is returned.
                            close = u == v || std::abs(u - v) <= std::fma(rt, std::abs(v), at);
                            return close;
                          });
  return close;
}

template bool allclose<float>(const Tensor<float>&, const Tensor<float>&, double, double);
template bool allclose<double>(const Tensor<double>&, const Tensor<double>&, double, double);

}  // namespace qm
