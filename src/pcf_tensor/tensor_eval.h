#pragma once
// Evaluation of every Pcf of a tensor at one time or at many times.
//
// One time: out has the tensor's shape. Many times: out has the tensor's
// shape followed by the times' shape, and out[i, m] is Pcf i at times[m]. The
// times are sorted once per call (NaN last; many of them on the CPU pool,
// awaited with `wait`); each Pcf is then swept once, and its values go
// straight to their places in out.
//
// When the work (Pcfs, times Pcfs x times) is below
// RuntimeSettings::parallel_eval_threshold (read once per call) the Pcfs are
// visited on the calling thread; otherwise they are spread over the CPU pool
// and the caller waits with `wait`. A negative time raises std::domain_error
// "Cannot evaluate PCF before time 0." on both paths once every visit has
// ended; a tensor without Pcfs, or no time at all, raises nothing. The caller
// keeps tensor, times and out alive and unchanged during the call.

#include "module/blocking_wait.h"
#include "pcf/pcf.h"
#include "tensor/strided_array.h"
#include "tensor/tensor.h"

namespace qm {

template <class T, class V>
void tensor_eval(const Tensor<Pcf<T, V>>& tensor, T t, const StridedArray<V>& out,
                 BlockingWait wait = plain_wait);

template <class T, class V>
void tensor_eval(const Tensor<Pcf<T, V>>& tensor, const StridedArray<const T>& times,
                 const StridedArray<V>& out, BlockingWait wait = plain_wait);

template <class T, class V>
void tensor_eval(const Tensor<Pcf<T, V>>& tensor, const Tensor<T>& times, Tensor<V>& out,
                 BlockingWait wait = plain_wait) {
  tensor_eval(tensor, strided_array<const T>(times), strided_array<V>(out), wait);
}

#define QM_TENSOR_EVAL_EXTERN(V)                                                                 \
  extern template void tensor_eval(const Tensor<Pcf<V, V>>&, V, const StridedArray<V>&,         \
                                   BlockingWait);                                                \
  extern template void tensor_eval(const Tensor<Pcf<V, V>>&, const StridedArray<const V>&,      \
                                   const StridedArray<V>&, BlockingWait);
QM_FOR_EACH_PCF_VALUE_TYPE(QM_TENSOR_EVAL_EXTERN)
#undef QM_TENSOR_EVAL_EXTERN

}  // namespace qm
