#pragma once
// Readers of one tensor record body or one element from a binary data file.
//
// The input comes from outside, so the readers never trust a stored count:
// lists and element storage grow as their data arrives (from a small fixed
// reserve), and the value is built only after its last number was read. A
// count the stream cannot back ends in a short read, not in a huge
// allocation; a number of axes, a shape, a point or pair count or a matrix
// size whose elements no memory could hold (their count or bytes overflow)
// is refused with a std::runtime_error ending "(file may be corrupted)"
// before anything more is read or allocated.

#include <istream>

#include "io/file_format.h"

namespace qm {

// Everything of a tensor record after its type code: ndim, the
// (extent, stride) pairs and the elements. Stored strides must be the
// row-major strides of the stored extents. A record with ndim 0 holds no
// element: the result is a 0-d tensor holding E's fill value.
template <class E>
Tensor<E> read_tensor_record(std::istream& is);

// One Pcf, barcode, symmetric matrix or distance matrix in its element
// encoding (the same for tensor elements and single objects). A stored Pcf
// must keep what every Pcf keeps: at least one point, the first at time 0,
// and times that never decrease (nor are NaN); any other is refused with a
// std::runtime_error ending "(file may be corrupted)". Barcode pairs and
// matrix entries load as stored.
template <class E>
E read_element(std::istream& is);

#define QM_READ_TENSOR_RECORD_EXTERN(Kind, Bits, ...) \
  extern template Tensor<__VA_ARGS__> read_tensor_record<__VA_ARGS__>(std::istream&);
QM_FILE_TENSOR_KINDS(QM_READ_TENSOR_RECORD_EXTERN)
#undef QM_READ_TENSOR_RECORD_EXTERN

#define QM_READ_ELEMENT_EXTERN(Kind, Bits, ...) \
  extern template __VA_ARGS__ read_element<__VA_ARGS__>(std::istream&);
QM_FILE_OBJECT_KINDS(QM_READ_ELEMENT_EXTERN)
#undef QM_READ_ELEMENT_EXTERN

}  // namespace qm
