#pragma once
// A Pcf from a numpy array of N rows (time, value), read through the array's
// own byte strides (any layout; unaligned elements are copied bytewise). The
// array may be the caller's own: it is read once, into the new points. The
// copy and its checks let other threads run: the array is held by the
// caller, and the Pcf is not Python's yet.

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <pybind11/numpy.h>

#include "module/interrupt_poll.h"
#include "pcf/pcf.h"
#include "python/array_shape.h"
#include "python/gil_yield_scope.h"
#include "python/unaligned_load.h"

namespace qm_py {

template <class T>
qm::Pcf<T, T> pcf_from_array(const pybind11::array_t<T>& array) {
  const pybind11::buffer_info info = array.request();
  if (info.size == 0) return qm::Pcf<T, T>();
  if (info.ndim != 2) throw std::runtime_error("Input array should have two dimensions (time + value).");
  if (info.shape[1] != 2)
    throw std::runtime_error("Input array should be Nx2 (supplied shape is " +
                             array_shape_to_string(info.shape) + ").");

  const auto n = static_cast<std::size_t>(info.shape[0]);
  typename qm::Pcf<T, T>::point_vector points;
  points.reserve(n);
  const char* base = static_cast<const char*>(info.ptr);
  const std::int64_t row = info.strides[0], col = info.strides[1];
  // Opened after the buffer view, whose release drops a reference.
  const GilYieldScope yield;
  // Copied and checked a piece at a time, polling for interrupts by the rows.
  // The checks read the copy alone, so the Pcf is whole and ordered whatever
  // happens to the array meanwhile.
  qm::InterruptPoll poll;
  poll.for_each_piece(n, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi; ++k) {
      const char* at = base + static_cast<std::int64_t>(k) * row;
      points.push_back({load_unaligned<T>(at), load_unaligned<T>(at + col)});
    }
    for (std::size_t k = lo == 0 ? 1 : lo; k < hi; ++k) {
      const T t = points[k].time;
      bool bad = t < points[k - 1].time;
      if constexpr (std::is_floating_point_v<T>) bad = bad || std::isnan(t);
      if (bad) throw std::invalid_argument("Breakpoints must be given in non-decreasing time order.");
    }
  });
  if (!(points[0].time == T(0))) {
    char text[400];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(points[0].time));
    throw std::invalid_argument(std::string("The first breakpoint must have time t=0 (got t=") + text + ").");
  }
  return qm::Pcf<T, T>(std::move(points));
}

}  // namespace qm_py
