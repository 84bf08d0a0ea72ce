#pragma once
// Writing tensors and objects as binary data files.
//
// Every number is one tested write of its own, in file order. A save holds
// its own handle on the value and copies each element (a Pcf's points, a
// barcode's pairs, a matrix's storage handle, a point cloud's handle) whole,
// with no poll inside the copy, before writing it. Python code that runs
// during the writes (a `write`, a signal handler or another thread at the
// writes' polls) may change or replace the value, but cannot free memory the
// writer is reading: each element is written whole, as it was when the
// writer reached it, and a tensor changed meanwhile is saved with whole
// elements from before and after the change.

#include <ostream>

#include "io/file_format.h"

namespace qm {

// Header, SingleTensor, then the tensor record.
template <class E>
void save_tensor(std::ostream& os, const Tensor<E>& tensor);

// Header, SingleObject, the object's type code, then the object.
template <class O>
void save_object(std::ostream& os, const O& object);

// One tensor record: type code, ndim, (extent, row-major stride) pairs,
// then the elements in row-major order. A view (transposed, broadcast,
// sliced) is walked where it lies, each element copied as it comes.
template <class E>
void write_tensor_record(std::ostream& os, const Tensor<E>& tensor);

}  // namespace qm
