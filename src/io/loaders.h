#pragma once
// Loading one whole binary data file: header, format type, type code, then
// the record of the kind the code names.

#include <istream>

#include "io/file_format.h"

namespace qm {

// A SingleTensor file; the alternative is the row of the stored type code.
TensorVariant load_tensor_from_file(std::istream& is);
// A SingleObject file holding a Pcf, a barcode or a matrix.
ObjectVariant load_object_from_file(std::istream& is);

}  // namespace qm
