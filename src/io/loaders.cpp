/*
 * Turns a stream into a filled variant by looking its stored type code up in a table of reader
 * functions. Both public loaders share load_file and differ in the format type they demand and the
 * table they pass. The tables expand from the same kind lists as the variants, so a kind added to
 * a list gains its row here too.
 */
#include "io/loaders.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "io/tensor_reader.h"

namespace qm {

namespace {

// One row of a dispatch table: the type code and the reader of its record.
template <class Variant>
struct LoaderRow {
  DataTypeCode code;
  // Called with the stream just past the type code.
  Variant (*read)(std::istream&);
};

template <class E>
TensorVariant read_tensor_alternative(std::istream& is) {
  return TensorVariant(std::in_place_type<Tensor<E>>, read_tensor_record<E>(is));
}

template <class E>
ObjectVariant read_object_alternative(std::istream& is) {
  return ObjectVariant(std::in_place_type<E>, read_element<E>(is));
}

// Variadic because an element type such as Pcf<float, float> has a comma, which the preprocessor
// takes as an argument separator.
#define QM_TENSOR_LOADER_ROW(Kind, Bits, ...) \
  LoaderRow<TensorVariant>{{Kind, Bits}, &read_tensor_alternative<__VA_ARGS__>},
constexpr LoaderRow<TensorVariant> kTensorLoaders[] = {QM_FILE_TENSOR_KINDS(QM_TENSOR_LOADER_ROW)};
#undef QM_TENSOR_LOADER_ROW

#define QM_OBJECT_LOADER_ROW(Kind, Bits, ...) \
  LoaderRow<ObjectVariant>{{Kind, Bits}, &read_object_alternative<__VA_ARGS__>},
constexpr LoaderRow<ObjectVariant> kObjectLoaders[] = {QM_FILE_OBJECT_KINDS(QM_OBJECT_LOADER_ROW)};
#undef QM_OBJECT_LOADER_ROW

// Header and format type, then the type code looked up in the table.
template <class Variant, std::size_t N>
Variant load_file(std::istream& is, FileFormatType wanted, const LoaderRow<Variant> (&table)[N],
                  const char* what) {
  read_file_header(is);
  const std::uint32_t format_type = read_u32(is);
  // Compared as a raw number, so an unlisted value such as 7 still reaches the message, as
  // "Unknown(7)".
  if (format_type != static_cast<std::uint32_t>(wanted))
    throw std::runtime_error("Expected format type " + format_type_name(wanted) +
                             " for this operation but got format type " +
                             format_type_name(format_type));
  DataTypeCode code{};
  code.kind = read_u32(is);
  code.bits = read_u32(is);
  for (const LoaderRow<Variant>& row : table)
    if (row.code == code) return row.read(is);
  // Reached when no row matches: code (1, 32) has a tensor row but no object row, so an object
  // load reports "Unhandled object type (1, 32)".
  throw std::runtime_error(std::string("Unhandled ") + what + " type " +
                           data_type_code_to_string(code));
}

}  // namespace

TensorVariant load_tensor_from_file(std::istream& is) {
  return load_file(is, FileFormatType::SingleTensor, kTensorLoaders, "tensor");
}

ObjectVariant load_object_from_file(std::istream& is) {
  return load_file(is, FileFormatType::SingleObject, kObjectLoaders, "object");
}

}  // namespace qm
