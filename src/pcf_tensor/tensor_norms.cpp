/*
 * Maps a norm over a tensor of Pcfs: each entry point wraps its scalar norm in a lambda and passes
 * it to one shared helper, which starts the job on the process-wide executor and returns it with
 * the result tensor.
 */
#include "pcf_tensor/tensor_norms.h"

#include <memory>
#include <utility>

#include "module/executor.h"
#include "pcf/pcf_norms.h"
#include "tensor/apply_functional.h"

namespace qm {

namespace {

template <class T, class F>
StartedJob<Tensor<T>> apply_norm(const Tensor<Pcf<T, T>>& pcfs, F norm) {
  Tensor<T> result(pcfs.shape, T(0));
  auto job = std::make_unique<ApplyFunctional<Tensor<Pcf<T, T>>, Tensor<T>, F>>(pcfs, result, std::move(norm));
  job->start(Executor::instance());
  return {std::move(job), std::move(result)};
}

}  // namespace

template <class T>
StartedJob<Tensor<T>> lpnorm_l1(const Tensor<Pcf<T, T>>& pcfs) {
  return apply_norm(pcfs, [](const Pcf<T, T>& f) { return l1_norm(f); });
}

template <class T>
StartedJob<Tensor<T>> lpnorm_lp(const Tensor<Pcf<T, T>>& pcfs, T p) {
  // p is captured by value because the lambda moves into the job and must not refer to this call's
  // parameter.
  return apply_norm(pcfs, [p](const Pcf<T, T>& f) { return lp_norm(f, p); });
}

#define QM_TENSOR_NORMS_INSTANTIATE(T)                                      \
  template StartedJob<Tensor<T>> lpnorm_l1(const Tensor<Pcf<T, T>>&);        \
  template StartedJob<Tensor<T>> lpnorm_lp(const Tensor<Pcf<T, T>>&, T);
// Another value type needs a line here and in the header's extern list.
QM_TENSOR_NORMS_INSTANTIATE(float)
QM_TENSOR_NORMS_INSTANTIATE(double)
#undef QM_TENSOR_NORMS_INSTANTIATE

}  // namespace qm
