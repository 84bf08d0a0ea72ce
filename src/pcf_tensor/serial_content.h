#pragma once
// A tensor of Pcfs from serial content: content holds one point per row
// (column 0 time, column 1 value, further columns ignored), and the last
// axis of the enumeration holds, per Pcf, the half-open row range
// [start, stop) of its points (further entries ignored). The result has the
// enumeration's shape without its last axis. Points are copied as they stand.
//
// Checks, in order: content rank 2 and enumeration rank >= 2
// (std::runtime_error); an empty result is returned at once; at least two
// content columns and two entries on the enumeration's last axis
// (std::invalid_argument); then item by item in row-major order
// start < stop, and 0 <= start, stop <= rows (std::invalid_argument).

#include <cstdint>

#include "pcf/pcf.h"
#include "tensor/strided_array.h"
#include "tensor/tensor.h"

namespace qm {

template <class T>
Tensor<Pcf<T, T>> make_from_serial_content(const StridedArray<const T>& content,
                                           const StridedArray<const std::int64_t>& enumeration);

extern template Tensor<Pcf<float, float>> make_from_serial_content(const StridedArray<const float>&,
                                                                   const StridedArray<const std::int64_t>&);
extern template Tensor<Pcf<double, double>> make_from_serial_content(const StridedArray<const double>&,
                                                                     const StridedArray<const std::int64_t>&);

}  // namespace qm
