#pragma once
// Which kind a tensor element type is: a number, a Pcf or a point cloud (an
// element that is itself a numeric tensor).

#include <type_traits>

#include "pcf/pcf.h"
#include "tensor/tensor.h"

namespace qm {

template <class E>
struct is_pcf : std::false_type {};
template <class T>
struct is_pcf<Pcf<T, T>> : std::true_type {};
template <class E>
inline constexpr bool is_pcf_v = is_pcf<E>::value;

template <class E>
struct is_point_cloud : std::false_type {};
template <class T>
struct is_point_cloud<Tensor<T>> : std::true_type {};
template <class E>
inline constexpr bool is_point_cloud_v = is_point_cloud<E>::value;

}  // namespace qm
