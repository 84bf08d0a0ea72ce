// Reductions and norms of Pcf tensors.

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

#include "module/executor.h"
#include "pcf/lp_exponent.h"
#include "pcf_tensor/pcf_reductions.h"
#include "pcf_tensor/tensor_norms.h"
#include "python/distance_task_tuple.h"
#include "python/gil_free_wait.h"
#include "python/held_operands.h"
#include "python/register.h"

namespace qm_py {

namespace {

// The reductions work on a handle of their own, so the storage outlives the
// wait without the GIL whatever other Python threads do to the argument, and
// hold it (pinned), so that no Python write frees points the workers read. They wait
// for the pool, so a pool worker may not call them.
template <class T>
struct PyReductionsBindings {
  using PcfTensor = qm::Tensor<qm::Pcf<T, T>>;
  static PcfTensor mean(PcfTensor pcfs, std::uint64_t dim) {
    qm::check_not_on_pool_worker("mean");
    const HeldOperands held(pcfs);
    return qm::mean(pcfs, dim, qm::Executor::instance(), gil_free_wait);
  }
  static qm::Tensor<T> max_time(PcfTensor pcfs, std::uint64_t dim) {
    qm::check_not_on_pool_worker("max_time");
    const HeldOperands held(pcfs);
    return qm::max_time(pcfs, dim, qm::Executor::instance(), gil_free_wait);
  }
};

template <class T>
struct PyNormsBindings {
  using PcfTensor = qm::Tensor<qm::Pcf<T, T>>;
  // The norms are computed on the calling thread as the job starts.
  static py::tuple lpnorm_l1(const PcfTensor& pcfs) {
    auto job = [&] {
      const HeldOperands held(pcfs);
      return qm::lpnorm_l1(pcfs);
    }();
    return make_task_tuple(std::move(job));
  }
  static py::tuple lpnorm_lp(const PcfTensor& pcfs, T p) {
    qm::check_lp_exponent(p);
    auto job = [&] {
      const HeldOperands held(pcfs);
      return qm::lpnorm_lp(pcfs, p);
    }();
    return make_task_tuple(std::move(job));
  }
};

template <class T>
void register_reductions_class(py::module_& m, const std::string& suffix) {
  using B = PyReductionsBindings<T>;
  py::class_<B>(m, ("Reductions" + suffix).c_str()).def_static("mean", &B::mean).def_static("max_time", &B::max_time);
}

template <class T>
void register_norms_class(py::module_& m, const std::string& suffix) {
  using B = PyNormsBindings<T>;
  py::class_<B>(m, ("Norms" + suffix).c_str())
      .def_static("lpnorm_l1", &B::lpnorm_l1)
      .def_static("lpnorm_lp", &B::lpnorm_lp);
}

}  // namespace

void register_Reductions_classes(py::module_& m) {
  register_reductions_class<float>(m, "_f32_f32");
  register_reductions_class<double>(m, "_f64_f64");
}

void register_Norms_classes(py::module_& m) {
  register_norms_class<float>(m, "_f32_f32");
  register_norms_class<double>(m, "_f64_f64");
}

}  // namespace qm_py
