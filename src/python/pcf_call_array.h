#pragma once
// Evaluation of one Pcf at a numpy array of times of any shape: the times are
// sorted once (NaN last), the breakpoints swept once, and each value written
// back at its time's position. The caller's array is only read.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>

#include "pcf/pcf.h"
#include "python/unaligned_load.h"

namespace qm_py {

inline constexpr const char* kEvalBeforeZero = "Cannot evaluate PCF before time 0.";

// Ascending, with NaN after every number (a strict weak order for std::sort).
template <class T>
inline bool time_less(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return a < b || (!std::isnan(a) && std::isnan(b));
  else
    return a < b;
}

// The value at one time t: the last point whose time is at most t. A NaN t
// gives the last value.
template <class T, class V>
V pcf_call(const qm::Pcf<T, V>& f, T t) {
  if (t < T(0)) throw std::domain_error(kEvalBeforeZero);
  const auto& pts = f.points;
  if (pts.empty() || t < pts[0].time) throw std::domain_error(kEvalBeforeZero);
  return pts[qm::find_start_piece(pts, t)].value;
}

template <class T, class V>
pybind11::array_t<V> pcf_call_array(const qm::Pcf<T, V>& f, pybind11::array_t<T> times) {
  namespace py = pybind11;
  std::vector<py::ssize_t> shape(times.shape(), times.shape() + times.ndim());
  py::array_t<V> result(shape);  // C-contiguous
  const auto n = static_cast<std::size_t>(result.size());
  if (n == 0) return result;

  // One-dimensional in C order: a view where numpy can make one, else a copy.
  const py::array flat = times.reshape({static_cast<py::ssize_t>(n)});
  const char* base = static_cast<const char*>(flat.data());
  const py::ssize_t stride = flat.strides(0);
  std::vector<std::pair<T, std::size_t>> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    order[i] = {load_unaligned<T>(base + static_cast<py::ssize_t>(i) * stride), i};
  }
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return time_less(a.first, b.first); });

  const auto& pts = f.points;
  if (pts.empty()) throw std::domain_error(kEvalBeforeZero);
  V* out = result.mutable_data();
  std::size_t k = 0;
  for (const auto& [t, i] : order) {
    if (t < T(0)) throw std::domain_error(kEvalBeforeZero);
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(t)) k = pts.size() - 1;
    }
    while (k + 1 < pts.size() && t >= pts[k + 1].time) ++k;
    out[i] = pts[k].value;
  }
  return result;
}

}  // namespace qm_py
