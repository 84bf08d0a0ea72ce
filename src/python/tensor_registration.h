#pragma once
// Registration entry points of the tensor classes, Shape, slices and casts.
// The class template is defined in tensor_class.h and instantiated once per
// element type, each in its own translation unit.

#include <string>

#include <pybind11/pybind11.h>

#include "tensor/element_types.h"

namespace qm_py {

template <class E>
void register_tensor_class(pybind11::module_& m, const std::string& key, const std::string& suffix);

// The tensor classes of this module, in registration order; the matrix and
// barcode tensor classes are registered with their element classes.
#define QM_PY_TENSOR_CLASSES(X) \
  QM_NUMERIC_ELEMENT_TYPES(X)   \
  QM_PCF_ELEMENT_TYPES(X)       \
  QM_POINT_CLOUD_ELEMENT_TYPES(X)

#define QM_PY_DECLARE_TENSOR_CLASS(Key, ...)                                                  \
  extern template void register_tensor_class<__VA_ARGS__>(pybind11::module_&, const std::string&, \
                                                          const std::string&);
QM_PY_TENSOR_CLASSES(QM_PY_DECLARE_TENSOR_CLASS)
#undef QM_PY_DECLARE_TENSOR_CLASS

// Defines register_<Key>Tensor_class(scope, key, suffix), the entry point of
// a tensor class that is registered beside its element class (matrices in the
// module, barcodes in the persistence submodule).
#define QM_PY_DEFINE_TENSOR_CLASS_ENTRY(Key, ...)                                          \
  void register_##Key##Tensor_class(pybind11::module_& m, const std::string& key,          \
                                    const std::string& suffix) {                           \
    ::qm_py::register_tensor_class<__VA_ARGS__>(m, key, suffix);                           \
  }

// What the tensor classes build on, registered before them: Shape, the slice
// classes and the slice functions, then the cast_* functions.
void register_tensor_support(pybind11::module_& m);
// The two halves of register_tensor_support.
void register_shape_and_slices(pybind11::module_& m);
void register_cast_functions(pybind11::module_& m);

}  // namespace qm_py
