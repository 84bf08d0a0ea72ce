// The IoOps class: saving and loading tensors and objects through any Python
// object with `write` / `read`.

#include <array>
#include <istream>
#include <ostream>
#include <utility>
#include <variant>

#include <pybind11/stl.h>

#include "io/file_format.h"
#include "io/loaders.h"
#include "io/tensor_writer.h"
#include "python/python_stream_buf.h"
#include "python/register.h"

namespace qm_py {

namespace {

// No instances: it only scopes the static methods.
class IoOps {};

// Method names in the order of the variants' alternatives.
constexpr std::array<const char*, 19> kTensorSaveNames = {
    "save_float32_tensor",           "save_float64_tensor",
    "save_int32_tensor",             "save_int64_tensor",
    "save_uint32_tensor",            "save_uint64_tensor",
    "save_bool_tensor",              "save_pcf32_tensor",
    "save_pcf64_tensor",             "save_pcf32i_tensor",
    "save_pcf64i_tensor",            "save_point_cloud32_tensor",
    "save_point_cloud64_tensor",     "save_barcode32_tensor",
    "save_barcode64_tensor",         "save_symmetric_matrix32_tensor",
    "save_symmetric_matrix64_tensor", "save_distance_matrix32_tensor",
    "save_distance_matrix64_tensor"};
constexpr std::array<const char*, 10> kObjectSaveNames = {
    "save_pcf32_object",              "save_pcf64_object",
    "save_pcf32i_object",             "save_pcf64i_object",
    "save_barcode32_object",          "save_barcode64_object",
    "save_symmetric_matrix32_object", "save_symmetric_matrix64_object",
    "save_distance_matrix32_object",  "save_distance_matrix64_object"};
// A missing or surplus name stops the build here. Only the counts are compared: two swapped names
// would still compile, and each would then save the other's type.
static_assert(kTensorSaveNames.size() == std::variant_size_v<qm::TensorVariant>);
static_assert(kObjectSaveNames.size() == std::variant_size_v<qm::ObjectVariant>);

// E is the element type, not the tensor type. Each instantiation accepts one kind of tensor, which
// is why Python sees a separate method name per kind.
template <class E>
void save_tensor_to_file(const qm::Tensor<E>& tensor, py::object file) {
  // The lambda borrows the tensor by reference, so it must not be kept beyond this call.
  run_on_python_file<PythonOStreamBuf>(std::move(file),
                                       [&](std::ostream& os) { qm::save_tensor(os, tensor); });
}

template <class O>
void save_object_to_file(const O& object, py::object file) {
  run_on_python_file<PythonOStreamBuf>(std::move(file),
                                       [&](std::ostream& os) { qm::save_object(os, object); });
}

// One function serves every kind, since the stream alone decides which alternative comes back; the
// variant caster of pybind11/stl.h then turns the active alternative into its own Python object.
qm::TensorVariant load_tensor(py::object file) {
  return run_on_python_file<PythonIStreamBuf>(
      std::move(file), [](std::istream& is) { return qm::load_tensor_from_file(is); });
}

qm::ObjectVariant load_object(py::object file) {
  return run_on_python_file<PythonIStreamBuf>(
      std::move(file), [](std::istream& is) { return qm::load_object_from_file(is); });
}

// The comma fold makes one def_static call per index, in order: I = 0 binds "save_float32_tensor"
// to save_tensor_to_file for the value_type of alternative 0, I = 7 binds "save_pcf32_tensor" for
// that of alternative 7.
template <std::size_t... I>
void def_tensor_saves(py::class_<IoOps>& cls, std::index_sequence<I...>) {
  (cls.def_static(kTensorSaveNames[I],
                  &save_tensor_to_file<
                      typename std::variant_alternative_t<I, qm::TensorVariant>::value_type>),
   ...);
}

// Unlike the tensor version, this passes the alternative itself as the template argument, because
// save_object_to_file takes the whole object type.
template <std::size_t... I>
void def_object_saves(py::class_<IoOps>& cls, std::index_sequence<I...>) {
  (cls.def_static(kObjectSaveNames[I],
                  &save_object_to_file<std::variant_alternative_t<I, qm::ObjectVariant>>),
   ...);
}

}  // namespace

void register_IoOps_class(py::module_& m) {
  py::class_<IoOps> cls(m, "IoOps");
  // The sequence length comes from the name array, so a new alternative and its name are bound
  // without a change here.
  def_tensor_saves(cls, std::make_index_sequence<kTensorSaveNames.size()>());
  cls.def_static("load_tensor_from_file", &load_tensor);
  def_object_saves(cls, std::make_index_sequence<kObjectSaveNames.size()>());
  cls.def_static("load_object_from_file", &load_object);
}

}  // namespace qm_py
