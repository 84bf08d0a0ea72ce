#pragma once
// Evaluation of one Pcf at a numpy array of times of any shape: the times are
// sorted once (NaN last; many of them on the pool, without the GIL), the
// breakpoints swept once, and each value written back at its time's position.
// The caller's array is only read. The sort and the sweep poll for
// interrupts and let other threads run there: the Pcf is held by the call's
// argument, the times by the arrays made here before the walk, and the
// result is private until returned.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>

#include "pcf/pcf.h"
#include "pcf/parallel_time_sort.h"
#include "pcf/pcf_eval.h"
#include "python/gil_free_wait.h"
#include "python/gil_yield_scope.h"
#include "python/unaligned_load.h"

namespace qm_py {

template <class T, class V>
V pcf_call(const qm::Pcf<T, V>& f, T t) {
  return qm::value_at(f, t);
}

template <class T, class V>
pybind11::array_t<V> pcf_call_array(const qm::Pcf<T, V>& f, const pybind11::array_t<T>& times) {
  namespace py = pybind11;
  std::vector<py::ssize_t> shape(times.shape(), times.shape() + times.ndim());
  py::array_t<V> result(shape);  // C-contiguous
  const auto n = static_cast<std::size_t>(result.size());
  if (n == 0) return result;

  // One-dimensional in C order: a view where numpy can make one, else a copy
  // (reshape() is not const: called on a handle of our own).
  const py::array flat = py::array(times).reshape({static_cast<py::ssize_t>(n)});
  const char* base = static_cast<const char*>(flat.data());
  const py::ssize_t stride = flat.strides(0);
  // Opened once the arrays are made, so that it closes before they go.
  const GilYieldScope yield;
  const qm::SortedTimes<T> sorted = qm::collect_sorted_times<T>(
      n,
      [&](std::size_t lo, std::size_t hi, qm::TimedPlace<T>* dst) {
        for (std::size_t i = lo; i < hi; ++i)
          *dst++ = {load_unaligned<T>(base + static_cast<py::ssize_t>(i) * stride), static_cast<std::int64_t>(i)};
      },
      gil_free_wait);
  V* out = result.mutable_data();
  qm::sweep_sorted_times(f, sorted.view(), [out](std::int64_t i, V v) { out[i] = v; });
  return result;
}

}  // namespace qm_py
