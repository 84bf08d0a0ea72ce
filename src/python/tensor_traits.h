#pragma once
// What differs between the families of tensor classes. One registration
// template serves all of them; it asks these traits only where the families
// really differ.

#include <algorithm>
#include <type_traits>

#include "matrix/distance_matrix.h"
#include "pcf/pcf.h"
#include "ph/barcode.h"
#include "tensor/tensor.h"

namespace qm_py {

enum class TensorFamily { Number, Pcf, PointCloud, Matrix, Barcode };

template <class E>
struct TensorClassTraits;

// bool and the six number types: the element is the Python number itself,
// and the class exports its memory through the buffer protocol.
template <class E>
struct NumberTraits {
  static constexpr TensorFamily family = TensorFamily::Number;
  static constexpr bool has_buffer = true;
  static constexpr bool is_float = std::is_floating_point_v<E>;
  static E default_element() { return E{}; }
  static void store(E& slot, const E& value) { slot = value; }
};

template <> struct TensorClassTraits<bool> : NumberTraits<bool> { static constexpr const char* format = "?"; };
template <> struct TensorClassTraits<double> : NumberTraits<double> { static constexpr const char* format = "d"; };
template <> struct TensorClassTraits<float> : NumberTraits<float> { static constexpr const char* format = "f"; };
template <> struct TensorClassTraits<int> : NumberTraits<int> { static constexpr const char* format = "i"; };
template <> struct TensorClassTraits<long> : NumberTraits<long> { static constexpr const char* format = "q"; };
template <> struct TensorClassTraits<unsigned int> : NumberTraits<unsigned int> { static constexpr const char* format = "I"; };
template <> struct TensorClassTraits<unsigned long> : NumberTraits<unsigned long> { static constexpr const char* format = "Q"; };

// Pcfs are values: every element written is a copy of its own.
template <class T>
struct TensorClassTraits<qm::Pcf<T, T>> {
  static constexpr TensorFamily family = TensorFamily::Pcf;
  static constexpr bool has_buffer = false;
  static constexpr bool is_integer = std::is_integral_v<T>;
  static qm::Pcf<T, T> default_element() { return {}; }
  static void store(qm::Pcf<T, T>& slot, const qm::Pcf<T, T>& value) { slot = value; }
};

// Point clouds are handles: a fill shares its storage, but a point cloud set
// into one position is stored as a contiguous copy of its own.
template <class T>
struct TensorClassTraits<qm::Tensor<T>> {
  static constexpr TensorFamily family = TensorFamily::PointCloud;
  static constexpr bool has_buffer = false;
  static qm::Tensor<T> default_element() { return qm::Tensor<T>(std::vector<std::size_t>{}, T(0)); }
  static void store(qm::Tensor<T>& slot, const qm::Tensor<T>& value) { slot = value.copy(); }
};

// Distance matrices are handles: a fill is shared, but a matrix set into one
// position gets a private copy of its entries.
template <class T>
struct TensorClassTraits<qm::DistanceMatrix<T>> {
  static constexpr TensorFamily family = TensorFamily::Matrix;
  static constexpr bool has_buffer = false;
  static qm::DistanceMatrix<T> default_element() { return qm::DistanceMatrix<T>(0); }
  static void store(qm::DistanceMatrix<T>& slot, const qm::DistanceMatrix<T>& value) {
    qm::DistanceMatrix<T> copy(value.size());
    std::copy_n(value.storage(), value.storage_count(), copy.storage());
    slot = std::move(copy);
  }
};

// Barcodes are values, like Pcfs.
template <class T>
struct TensorClassTraits<qm::ph::Barcode<T>> {
  static constexpr TensorFamily family = TensorFamily::Barcode;
  static constexpr bool has_buffer = false;
  static qm::ph::Barcode<T> default_element() { return {}; }
  static void store(qm::ph::Barcode<T>& slot, const qm::ph::Barcode<T>& value) { slot = value; }
};

}  // namespace qm_py
