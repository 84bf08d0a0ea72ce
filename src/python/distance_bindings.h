#pragma once
// Distance_<suffix> and InnerProduct_<suffix> classes: static methods that
// start the pairwise, cross and kernel jobs and return (job, result), and the
// single-pair distances.

#include <string>

#include <pybind11/pybind11.h>

#include "matrix/distance_functions.h"
#include "matrix/kernel_functions.h"
#include "python/distance_task_tuple.h"
#include "python/gil_yield_scope.h"
#include "python/held_operands.h"

namespace qm_py {

namespace py = pybind11;

// The jobs copy their Pcfs before they start, and a single pair walks two
// Pcfs: both take long for many or long Pcfs, and let other threads run at
// their polls meanwhile. The jobs copy from handles of their own on storage
// pinned for the call (Python writes to it are refused); single Pcfs are held
// by the call and Python cannot change them.
template <class F, class... E>
py::tuple with_operands_held(F start, const qm::Tensor<E>&... inputs) {
  auto started = [&](const qm::Tensor<E>&... held) {
    const HeldOperands operands(held...);
    return start(held...);
  }(qm::Tensor<E>(inputs)...);
  return make_task_tuple(std::move(started));
}

template <class T>
struct PyDistanceBindings {
  using PcfT = qm::Pcf<T, T>;
  using PcfTensor = qm::Tensor<PcfT>;

  static py::tuple pdist_l1(const PcfTensor& pcfs) {
    return with_operands_held([](const PcfTensor& h) { return qm::pdist_l1(h); }, pcfs);
  }
  static py::tuple pdist_lp(const PcfTensor& pcfs, T p) {
    return with_operands_held([p](const PcfTensor& h) { return qm::pdist_lp(h, p); }, pcfs);
  }
  static T lp_distance_l1(const PcfT& f, const PcfT& g) {
    const GilYieldScope yield;
    return qm::lp_distance_l1(f, g);
  }
  static T lp_distance_lp(const PcfT& f, const PcfT& g, T p) {
    const GilYieldScope yield;
    return qm::lp_distance_lp(f, g, p);
  }
  static py::tuple cdist_l1(const PcfTensor& x, const PcfTensor& y) {
    return with_operands_held(
        [](const PcfTensor& hx, const PcfTensor& hy) { return qm::cdist_l1(hx, hy); }, x, y);
  }
  static py::tuple cdist_lp(const PcfTensor& x, const PcfTensor& y, T p) {
    return with_operands_held(
        [p](const PcfTensor& hx, const PcfTensor& hy) { return qm::cdist_lp(hx, hy, p); }, x, y);
  }
};

template <class T>
struct PyInnerProductBindings {
  static py::tuple l2(const qm::Tensor<qm::Pcf<T, T>>& pcfs) {
    return with_operands_held([](const qm::Tensor<qm::Pcf<T, T>>& h) { return qm::l2_kernel(h); },
                              pcfs);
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
