// The persistence submodule: barcodes, their tensors, summaries and jobs.

#include "python/persistence_bindings.h"

#include "ph/barcode.h"
#include "python/register.h"
#include "python/tensor_registration.h"

namespace qm_py {

namespace {

QM_BARCODE_ELEMENT_TYPES(QM_PY_DEFINE_TENSOR_CLASS_ENTRY)

}  // namespace

// Each kind of class is registered twice on the one submodule object, and the suffix alone keeps
// the two Python names apart, as in Barcode32 and Barcode64. The register templates are only
// declared extern in the included header, so a new element type also needs its own explicit
// instantiation.
void register_persistence_module(py::module_& m) {
  py::module_ persistence = m.def_submodule("persistence");
  register_barcode_class<float>(persistence, "32");
  register_barcode_class<double>(persistence, "64");
  register_Barcode32Tensor_class(persistence, "Barcode32", "");
  register_Barcode64Tensor_class(persistence, "Barcode64", "");
  register_barcode_summary_class<float>(persistence, "32");
  register_barcode_summary_class<double>(persistence, "64");
  register_persistence_pair_class<float>(persistence, "32");
  register_persistence_pair_class<double>(persistence, "64");
  register_persistence_ripser_class<float>(persistence, "32");
  register_persistence_ripser_class<double>(persistence, "64");
}

}  // namespace qm_py
