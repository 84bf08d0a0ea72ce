#pragma once
// Registration of the classes of the persistence submodule, one template per
// kind of class, instantiated for float ("32") and double ("64") in
// persistence_f32.cpp and persistence_f64.cpp.

#include <string>

#include <pybind11/pybind11.h>

namespace qm_py {

// Barcode<suffix>: construction from numpy, buffer, texts, is_isomorphic_to.
template <class T>
void register_barcode_class(pybind11::module_& m, const std::string& suffix);

// PersistenceBarcodeSummary<suffix>: the summaries and their jobs.
template <class T>
void register_barcode_summary_class(pybind11::module_& m, const std::string& suffix);

// PersistencePair<suffix>: no constructor, no members.
template <class T>
void register_persistence_pair_class(pybind11::module_& m, const std::string& suffix);

// PersistenceRipser<suffix>: the persistence jobs.
template <class T>
void register_persistence_ripser_class(pybind11::module_& m, const std::string& suffix);

#define QM_PY_PERSISTENCE_CLASSES(X, T)                                            \
  X template void register_barcode_class<T>(pybind11::module_&, const std::string&);  \
  X template void register_barcode_summary_class<T>(pybind11::module_&,              \
                                                    const std::string&);             \
  X template void register_persistence_pair_class<T>(pybind11::module_&,             \
                                                     const std::string&);            \
  X template void register_persistence_ripser_class<T>(pybind11::module_&,           \
                                                       const std::string&);
QM_PY_PERSISTENCE_CLASSES(extern, float)
QM_PY_PERSISTENCE_CLASSES(extern, double)

}  // namespace qm_py
