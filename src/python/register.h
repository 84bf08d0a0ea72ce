#pragma once
// Every registration function the module body calls, in the order it calls
// them. Each adds Python names to the module and lets failures propagate.

#include <string>

#include <pybind11/pybind11.h>

namespace qm_py {

namespace py = pybind11;

// Pcf, Rectangle, Backend and Future classes of one value type.
void register_Pcf_f32_f32_classes(py::module_& m, const std::string& suffix);
void register_Pcf_f64_f64_classes(py::module_& m, const std::string& suffix);
void register_Pcf_i32_i32_classes(py::module_& m, const std::string& suffix);
void register_Pcf_i64_i64_classes(py::module_& m, const std::string& suffix);

// Jobs and futures.
void register_StoppableTask_void_class(py::module_& m, const std::string& suffix);
void register_gated_task(py::module_& m);
void register_future_status(py::module_& m);

// Settings and executor functions; what differs between builds.
struct BuildInfo {
  const char* build_type;  // "CPU" or "CUDA"
  int (*get_ngpus)();
  bool has_limit_gpus;
  bool wait_ms_64;  // Future_void.wait_for takes a 64-bit (else 32-bit) count
};
void register_Future_void_class(py::module_& m, const BuildInfo& build);
void register_settings_functions(py::module_& m, const BuildInfo& build);

void register_random(py::module_& m);
void register_IoOps_class(py::module_& m);
void register_tensor_classes(py::module_& m);
void register_ndarray_to_tensor(py::module_& m);
void register_serial_content_functions(py::module_& m);

void register_Reductions_classes(py::module_& m);
void register_Distance_f32_f32_class(py::module_& m, const std::string& suffix);
void register_Distance_f64_f64_class(py::module_& m, const std::string& suffix);
void register_InnerProduct_classes(py::module_& m);
void register_Norms_classes(py::module_& m);

void register_SymmetricMatrix_f32_class(py::module_& m, const std::string& suffix);
void register_SymmetricMatrix_f64_class(py::module_& m, const std::string& suffix);
void register_SymmetricMatrix32Tensor_class(py::module_& m, const std::string& key,
                                            const std::string& suffix);
void register_SymmetricMatrix64Tensor_class(py::module_& m, const std::string& key,
                                            const std::string& suffix);
void register_DistanceMatrix_f32_class(py::module_& m, const std::string& suffix);
void register_DistanceMatrix_f64_class(py::module_& m, const std::string& suffix);
void register_DistanceMatrix32Tensor_class(py::module_& m, const std::string& key,
                                           const std::string& suffix);
void register_DistanceMatrix64Tensor_class(py::module_& m, const std::string& key,
                                           const std::string& suffix);

void register_persistence_module(py::module_& m);

// The point_process submodule: Poisson32 (registered with the submodule) and
// Poisson64.
void register_Poisson32_class(py::module_& point_process, const std::string& suffix);
void register_Poisson64_class(py::module_& point_process, const std::string& suffix);

// Stops live jobs and shuts the pools down at interpreter exit.
void register_exit_handler(py::module_& m);

// Gives a child forked from a thread other than the main one a thread state
// that outlives its threads (python/forked_thread_state.cpp).
void register_forked_thread_state();

// Called last: every class registered above refuses `cls.__new__(cls)`.
void register_construction_guard(py::module_& m);

}  // namespace qm_py
