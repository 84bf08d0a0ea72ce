#pragma once
// The element types for which the numpy-like family is compiled: each
// <concept>.cpp instantiates its templates for this list. Other element
// families join by adding themselves here (and their ElementFamily).

#include "tensor/element_types.h"

#define QM_TENSOR_FAMILY_TYPES(X) \
  QM_NUMERIC_ELEMENT_TYPES(X)     \
  QM_PCF_ELEMENT_TYPES(X)         \
  QM_POINT_CLOUD_ELEMENT_TYPES(X)  \
  QM_MATRIX_ELEMENT_TYPES(X)      \
  QM_BARCODE_ELEMENT_TYPES(X)
