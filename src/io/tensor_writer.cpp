#include "io/tensor_writer.h"

#include <array>
#include <cstddef>
#include <type_traits>

#include "tensor/element_family.h"
#include "tensor/element_types.h"
#include "tensor/offset_walk.h"

namespace qm {

namespace {

template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
void write_element(std::ostream& os, T value) {
  write_number(os, value);
}

// Taken by reference and read as a byte: Python can store any byte in a bool
// tensor's storage (through a numpy view of its buffer), and loading such a
// byte as a bool is undefined.
void write_element(std::ostream& os, const bool& value) {
  const unsigned char byte = detail::truth(value) ? 1 : 0;
  write_tested(os, &byte, 1);
}

// A count, then the two numbers of each point or pair.
template <class Item, class First, class Second>
void write_pairs(std::ostream& os, const std::vector<Item>& items, First Item::*first,
                 Second Item::*second) {
  write_u64(os, items.size());
  for (const Item& item : items) {
    write_number(os, item.*first);
    write_number(os, item.*second);
  }
}

// Pcfs and barcodes come by value: the element is copied whole, with no
// poll inside, before its first write, and its writes (which poll, and may
// let Python code run) read the copy.
template <class T>
void write_element(std::ostream& os, Pcf<T, T> pcf) {
  using Point = typename Pcf<T, T>::Point;
  write_pairs(os, pcf.points, &Point::time, &Point::value);
}

template <class T>
void write_element(std::ostream& os, ph::Barcode<T> barcode) {
  using Pair = ph::PersistencePair<T>;
  write_pairs(os, barcode.pairs, &Pair::birth, &Pair::death);
}

// Matrices: size, then the packed entries; the copy shares the storage and
// keeps it alive.
template <class M>
void write_matrix(std::ostream& os, const M matrix) {
  write_u64(os, matrix.size());
  const auto* entries = matrix.data().get();
  for (std::size_t k = 0, count = matrix.storage_count(); k < count; ++k)
    write_number(os, entries[k]);
}

template <class T>
void write_element(std::ostream& os, const SymmetricMatrix<T>& matrix) {
  write_matrix(os, matrix);
}

template <class T>
void write_element(std::ostream& os, const DistanceMatrix<T>& matrix) {
  write_matrix(os, matrix);
}

template <class T>
void write_element(std::ostream& os, Tensor<T> point_cloud) {
  write_tensor_record(os, point_cloud);
}

}  // namespace

template <class E>
void write_tensor_record(std::ostream& os, const Tensor<E>& tensor) {
  // Our own share of the storage for the whole record. A view is walked
  // where it lies: a copy of it would run polls inside a long element, at
  // which Python code may replace the element half-copied.
  const Tensor<E> held = tensor;
  constexpr DataTypeCode code = FileTypeCode<E>::value;
  write_u32(os, code.kind);
  write_u32(os, code.bits);
  write_u64(os, held.ndim());
  const std::vector<std::int64_t> strides = detail::row_major_strides(held.shape);
  for (std::size_t k = 0; k < held.ndim(); ++k) {
    write_u64(os, held.shape[k]);
    write_number(os, strides[k]);
  }
  // A 0-dimensional record holds no element.
  if (held.ndim() == 0) return;
  if (held.is_contiguous()) {
    const E* elements = held.data.get() + held.offset;
    for (std::size_t k = 0, count = held.element_count(); k < count; ++k)
      write_element(os, elements[k]);
  } else if constexpr (std::is_arithmetic_v<E> && !std::is_same_v<E, bool>) {
    // Numbers are gathered a block at a time: read one by one between the
    // writes, a transposed view's reads would each wait for memory alone.
    const E* storage = held.data.get();
    std::array<E, 1024> block;
    std::size_t gathered = 0;
    const auto write_block = [&] {
      for (std::size_t k = 0; k < gathered; ++k) write_element(os, block[k]);
      gathered = 0;
    };
    detail::walk_offsets<1>(held.shape, {detail::addressing_strides(held).data()},
                            {held.offset}, [&](std::int64_t p) {
                              block[gathered++] = storage[p];
                              if (gathered == block.size()) write_block();
                            });
    write_block();
  } else {
    const E* storage = held.data.get();
    detail::walk_offsets<1>(held.shape, {detail::addressing_strides(held).data()},
                            {held.offset},
                            [&](std::int64_t p) { write_element(os, storage[p]); });
  }
}

template <class E>
void save_tensor(std::ostream& os, const Tensor<E>& tensor) {
  const Tensor<E> held = tensor;
  write_file_header(os);
  write_u32(os, static_cast<std::uint32_t>(FileFormatType::SingleTensor));
  write_tensor_record(os, held);
}

template <class O>
void save_object(std::ostream& os, const O& object) {
  const O held = object;
  write_file_header(os);
  write_u32(os, static_cast<std::uint32_t>(FileFormatType::SingleObject));
  constexpr DataTypeCode code = FileTypeCode<O>::value;
  write_u32(os, code.kind);
  write_u32(os, code.bits);
  write_element(os, held);
}

#define QM_INSTANTIATE_TENSOR_SAVE(Kind, Bits, ...)                                    \
  template void save_tensor<__VA_ARGS__>(std::ostream&, const Tensor<__VA_ARGS__>&); \
  template void write_tensor_record<__VA_ARGS__>(std::ostream&, const Tensor<__VA_ARGS__>&);
QM_FILE_TENSOR_KINDS(QM_INSTANTIATE_TENSOR_SAVE)
#undef QM_INSTANTIATE_TENSOR_SAVE

#define QM_INSTANTIATE_OBJECT_SAVE(Kind, Bits, ...) \
  template void save_object<__VA_ARGS__>(std::ostream&, const __VA_ARGS__&);
QM_FILE_OBJECT_KINDS(QM_INSTANTIATE_OBJECT_SAVE)
#undef QM_INSTANTIATE_OBJECT_SAVE

}  // namespace qm
