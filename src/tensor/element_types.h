#pragma once
// The element types of tensors, listed once. Code that must exist for every
// element type (explicit instantiations, Python classes) iterates over these
// lists instead of naming the types again.

#include <cstddef>
#include <tuple>
#include <vector>

#include "matrix/distance_matrix.h"
#include "matrix/symmetric_matrix.h"
#include "pcf/pcf.h"
#include "ph/barcode.h"
#include "tensor/tensor.h"

// X(Key, Type) for each element type; Key names the Python class
// (Key + "Tensor"). The order is the order in which the classes are
// registered.
#define QM_NUMERIC_ELEMENT_TYPES(X) \
  X(Bool, bool)                     \
  X(Float64, double)                \
  X(Float32, float)                 \
  X(Int32, int)                     \
  X(Int64, long)                    \
  X(Uint32, unsigned int)           \
  X(Uint64, unsigned long)

#define QM_PCF_ELEMENT_TYPES(X) \
  X(Pcf32, ::qm::Pcf32)          \
  X(Pcf64, ::qm::Pcf64)          \
  X(Pcf32i, ::qm::Pcf32i)        \
  X(Pcf64i, ::qm::Pcf64i)

#define QM_POINT_CLOUD_ELEMENT_TYPES(X) \
  X(PointCloud32, ::qm::Tensor<float>)  \
  X(PointCloud64, ::qm::Tensor<double>)

#define QM_MATRIX_ELEMENT_TYPES(X)                   \
  X(SymmetricMatrix32, ::qm::SymmetricMatrix<float>)  \
  X(SymmetricMatrix64, ::qm::SymmetricMatrix<double>) \
  X(DistanceMatrix32, ::qm::DistanceMatrix<float>)    \
  X(DistanceMatrix64, ::qm::DistanceMatrix<double>)

#define QM_BARCODE_ELEMENT_TYPES(X)       \
  X(Barcode32, ::qm::ph::Barcode<float>)  \
  X(Barcode64, ::qm::ph::Barcode<double>)

#define QM_ELEMENT_TYPES(X)         \
  QM_NUMERIC_ELEMENT_TYPES(X)       \
  QM_PCF_ELEMENT_TYPES(X)           \
  QM_POINT_CLOUD_ELEMENT_TYPES(X)   \
  QM_MATRIX_ELEMENT_TYPES(X)        \
  QM_BARCODE_ELEMENT_TYPES(X)

namespace qm {

template <class... Ts>
struct TypeList {
  static constexpr std::size_t size = sizeof...(Ts);
  // Calls f.template operator()<T>() for each T in order.
  template <class F>
  static void for_each(F&& f) {
    (f.template operator()<Ts>(), ...);
  }
};

// The key of an element type: ElementTraits<float>::key is "Float32".
template <class E>
struct ElementTraits;

#define QM_ELEMENT_TRAITS(Key, ...)            \
  template <>                                  \
  struct ElementTraits<__VA_ARGS__> {          \
    static constexpr const char* key = #Key;   \
  };
QM_ELEMENT_TYPES(QM_ELEMENT_TRAITS)
#undef QM_ELEMENT_TRAITS

#define QM_ELEMENT_TYPE_ENTRY(Key, ...) , __VA_ARGS__
namespace detail {
template <class First, class... Rest>
using DropFirst = TypeList<Rest...>;
}  // namespace detail
using NumericElementTypes = detail::DropFirst<void QM_NUMERIC_ELEMENT_TYPES(QM_ELEMENT_TYPE_ENTRY)>;
using PcfElementTypes = detail::DropFirst<void QM_PCF_ELEMENT_TYPES(QM_ELEMENT_TYPE_ENTRY)>;
using PointCloudElementTypes =
    detail::DropFirst<void QM_POINT_CLOUD_ELEMENT_TYPES(QM_ELEMENT_TYPE_ENTRY)>;
using MatrixElementTypes = detail::DropFirst<void QM_MATRIX_ELEMENT_TYPES(QM_ELEMENT_TYPE_ENTRY)>;
using BarcodeElementTypes =
    detail::DropFirst<void QM_BARCODE_ELEMENT_TYPES(QM_ELEMENT_TYPE_ENTRY)>;
using ElementTypes = detail::DropFirst<void QM_ELEMENT_TYPES(QM_ELEMENT_TYPE_ENTRY)>;
#undef QM_ELEMENT_TYPE_ENTRY
static_assert(ElementTypes::size == 19);

}  // namespace qm

// The members are compiled once, in tensor.cpp.
#define QM_DECLARE_TENSOR_MEMBERS(Key, ...)                                                   \
  extern template ::qm::Tensor<__VA_ARGS__>::Tensor();                                       \
  extern template ::qm::Tensor<__VA_ARGS__>::Tensor(const std::vector<std::size_t>&,         \
                                                    const __VA_ARGS__&);                     \
  extern template std::vector<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::to_vector() const;       \
  extern template ::qm::Tensor<__VA_ARGS__> qm::Tensor<__VA_ARGS__>::copy() const;
QM_ELEMENT_TYPES(QM_DECLARE_TENSOR_MEMBERS)
#undef QM_DECLARE_TENSOR_MEMBERS
