#pragma once
// The binary data file: header, format type, element type codes, and the
// closed sets of tensor and object kinds a file can hold.
//
// A file is: header, format type (SingleTensor or SingleObject), then one
// tensor record or one object record. Type codes are (kind, bits) pairs; the
// order of the two variants below is the order of the code table and must
// not change (the loaders return the alternative of the code they read).

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <variant>

#include "io/stream_primitives.h"
#include "matrix/distance_matrix.h"
#include "matrix/symmetric_matrix.h"
#include "pcf/pcf.h"
#include "ph/barcode.h"
#include "tensor/tensor.h"

namespace qm {

enum class FileFormatType : std::uint32_t { SingleTensor = 1, SingleObject = 2 };

struct DataTypeCode {
  std::uint32_t kind;
  std::uint32_t bits;
  friend bool operator==(const DataTypeCode&, const DataTypeCode&) = default;
};

// "(kind, bits)", both as signed decimals (so 4294967295 prints as -1).
std::string data_type_code_to_string(DataTypeCode code);

// The header this build writes (format version 2).
inline constexpr unsigned char kFileMagic[5] = {0x01, 'Q', 'T', 'R', 'F'};
inline constexpr char kLittleEndianMarker = 'e';
inline constexpr std::uint32_t kFormatVersion = 2;
inline constexpr std::uint32_t kOldestFormatVersion = 1;

void write_file_header(std::ostream& os);
// Checks the header of a version 1 or 2 file and leaves the stream at the
// format type.
void read_file_header(std::istream& is);

inline std::string format_type_name(FileFormatType type) {
  return format_type_name(static_cast<std::uint32_t>(type));
}

// X(kind, bits, element type) for every element type a tensor file can hold,
// in code-table order (QM_FILE_TENSOR_KINDS); the kinds that can also be
// stored as a single object, in the order of ObjectVariant
// (QM_FILE_OBJECT_KINDS).
#define QM_FILE_NUMBER_KINDS(X) \
  X(1, 32, float)               \
  X(1, 64, double)              \
  X(2, 32, int)                 \
  X(2, 64, long)                \
  X(3, 32, unsigned int)        \
  X(3, 64, unsigned long)       \
  X(4, 8, bool)

#define QM_FILE_PCF_KINDS(X)            \
  X(100, 32, ::qm::Pcf<float, float>)   \
  X(100, 64, ::qm::Pcf<double, double>) \
  X(101, 32, ::qm::Pcf<int, int>)       \
  X(101, 64, ::qm::Pcf<long, long>)

#define QM_FILE_POINT_CLOUD_KINDS(X) \
  X(1000, 32, ::qm::Tensor<float>)   \
  X(1000, 64, ::qm::Tensor<double>)

#define QM_FILE_BARCODE_AND_MATRIX_KINDS(X)  \
  X(10000, 32, ::qm::ph::Barcode<float>)     \
  X(10000, 64, ::qm::ph::Barcode<double>)    \
  X(1100, 32, ::qm::SymmetricMatrix<float>)  \
  X(1100, 64, ::qm::SymmetricMatrix<double>) \
  X(1120, 32, ::qm::DistanceMatrix<float>)   \
  X(1120, 64, ::qm::DistanceMatrix<double>)

#define QM_FILE_TENSOR_KINDS(X)  \
  QM_FILE_NUMBER_KINDS(X)        \
  QM_FILE_PCF_KINDS(X)           \
  QM_FILE_POINT_CLOUD_KINDS(X)   \
  QM_FILE_BARCODE_AND_MATRIX_KINDS(X)

#define QM_FILE_OBJECT_KINDS(X) \
  QM_FILE_PCF_KINDS(X)          \
  QM_FILE_BARCODE_AND_MATRIX_KINDS(X)

// The type code of an element type: FileTypeCode<float>::value is (1, 32).
template <class E>
struct FileTypeCode;

#define QM_FILE_TYPE_CODE(Kind, Bits, ...)                   \
  template <>                                                \
  struct FileTypeCode<__VA_ARGS__> {                         \
    static constexpr DataTypeCode value{Kind, Bits};         \
  };
QM_FILE_TENSOR_KINDS(QM_FILE_TYPE_CODE)
#undef QM_FILE_TYPE_CODE

namespace detail {
template <class First, class... Rest>
using DropFirstVariant = std::variant<Rest...>;
}  // namespace detail

#define QM_FILE_TENSOR_ALTERNATIVE(Kind, Bits, ...) , ::qm::Tensor<__VA_ARGS__>
#define QM_FILE_OBJECT_ALTERNATIVE(Kind, Bits, ...) , __VA_ARGS__
// One tensor of any of the 19 kinds, alternative index = code-table row.
using TensorVariant =
    detail::DropFirstVariant<void QM_FILE_TENSOR_KINDS(QM_FILE_TENSOR_ALTERNATIVE)>;
// One object of any of the 10 kinds a SingleObject file can hold.
using ObjectVariant =
    detail::DropFirstVariant<void QM_FILE_OBJECT_KINDS(QM_FILE_OBJECT_ALTERNATIVE)>;
#undef QM_FILE_TENSOR_ALTERNATIVE
#undef QM_FILE_OBJECT_ALTERNATIVE

static_assert(std::variant_size_v<TensorVariant> == 19);
static_assert(std::variant_size_v<ObjectVariant> == 10);

// The type code of the alternative a variant holds.
DataTypeCode data_type_code(const TensorVariant& tensor);

}  // namespace qm
