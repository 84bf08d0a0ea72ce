#pragma once
// Distance_<suffix> and InnerProduct_<suffix> classes: static methods that
// start the pairwise, cross and kernel jobs and return (job, result), and the
// single-pair distances.

#include <string>

#include <pybind11/pybind11.h>

#include "matrix/cpu_cross_distance_task.h"
#include "matrix/distance_functions.h"
#include "matrix/kernel_functions.h"
#include "python/distance_task_tuple.h"

namespace qm_py {

namespace py = pybind11;

template <class T>
struct PyDistanceBindings {
  using PcfT = qm::Pcf<T, T>;
  using PcfTensor = qm::Tensor<PcfT>;
  template <class Op>
  using CdistTask = qm::CpuCrossDistanceTask<Op, PcfT, qm::Tensor<T>>;

  static py::tuple pdist_l1(const PcfTensor& pcfs) { return make_task_tuple(qm::pdist_l1(pcfs)); }
  static py::tuple pdist_lp(const PcfTensor& pcfs, T p) {
    return make_task_tuple(qm::pdist_lp(pcfs, p));
  }
  static T lp_distance_l1(const PcfT& f, const PcfT& g) { return qm::lp_distance_l1(f, g); }
  static T lp_distance_lp(const PcfT& f, const PcfT& g, T p) {
    return qm::lp_distance_lp(f, g, p);
  }
  static py::tuple cdist_l1(const PcfTensor& x, const PcfTensor& y) {
    return make_task_tuple(qm::cdist_l1(x, y));
  }
  static py::tuple cdist_lp(const PcfTensor& x, const PcfTensor& y, T p) {
    return make_task_tuple(qm::cdist_lp(x, y, p));
  }
};

template <class T>
struct PyInnerProductBindings {
  static py::tuple l2(const qm::Tensor<qm::Pcf<T, T>>& pcfs) {
    return make_task_tuple(qm::l2_kernel(pcfs));
  }
};

template <class T>
void register_distance_class(py::module_& m, const std::string& suffix) {
  using B = PyDistanceBindings<T>;
  py::class_<B>(m, ("Distance" + suffix).c_str())
      .def_static("pdist_l1", &B::pdist_l1)
      .def_static("pdist_lp", &B::pdist_lp)
      .def_static("lp_distance_l1", &B::lp_distance_l1)
      .def_static("lp_distance_lp", &B::lp_distance_lp)
      .def_static("cdist_l1", &B::cdist_l1)
      .def_static("cdist_lp", &B::cdist_lp);
}

template <class T>
void register_inner_product_class(py::module_& m, const std::string& suffix) {
  py::class_<PyInnerProductBindings<T>>(m, ("InnerProduct" + suffix).c_str())
      .def_static("l2", &PyInnerProductBindings<T>::l2);
}

}  // namespace qm_py
