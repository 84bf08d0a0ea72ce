// The module body: registers every Python name, in a fixed order. Compiled
// once per build; QM_WITH_CUDA selects what differs without GPU support.

#include <pybind11/pybind11.h>

#include "module/executor.h"
#include "python/register.h"

#ifdef QM_WITH_CUDA
#include "cuda/cuda_device_count.h"
#include "cuda/cuda_factories.h"
#endif
#ifdef QM_CUDA_SIM
#include "cudasim/sim_bindings.h"
#endif

#ifndef QM_MODULE_NAME
#error "QM_MODULE_NAME must name the extension module"
#endif

namespace py = pybind11;

namespace {

#ifdef QM_WITH_CUDA
// Both branches define the same name and type, so the registrars that take kBuild are called alike
// in either build.
const qm_py::BuildInfo kBuild{"CUDA", &qm::cuda_get_ngpus, true, false};
#else
// Has the signature of cuda_get_ngpus, whose place it takes in kBuild. It throws instead of
// returning a count, and pybind11 turns the std::runtime_error into a Python RuntimeError.
int raise_no_gpu_support() {
  throw std::runtime_error("This version of quillmoth is compiled without GPU support.");
}
const qm_py::BuildInfo kBuild{"CPU", &raise_no_gpu_support, false, true};
#endif

// Runs while Python imports the module: an exception that leaves a registrar makes pybind11 fail
// the import with ImportError.
void register_module(py::module_& m) {
#ifdef QM_WITH_CUDA
  qm::install_cuda_road();
#endif
  using namespace qm_py;
  // The suffix is a plain string that the compiler cannot check against the types in the
  // function's name, so change the two together.
  register_Pcf_f32_f32_classes(m, "_f32_f32");
  register_Pcf_f64_f64_classes(m, "_f64_f64");
  register_Pcf_i32_i32_classes(m, "_i32_i32");
  register_Pcf_i64_i64_classes(m, "_i64_i64");
  // Goes before the gated task, which derives from StoppableTask<void>: pybind11 needs a base
  // registered before a class that names it as its base.
  register_StoppableTask_void_class(m, "_void");
  register_gated_task(m);
  register_future_status(m);
  register_Future_void_class(m, kBuild);
  register_settings_functions(m, kBuild);
  register_random(m);
  register_IoOps_class(m);
  register_tensor_classes(m);
  register_ndarray_to_tensor(m);
  register_serial_content_functions(m);
  register_Reductions_classes(m);
  register_Distance_f32_f32_class(m, "_f32_f32");
  register_Distance_f64_f64_class(m, "_f64_f64");
  register_InnerProduct_classes(m);
  register_Norms_classes(m);
  register_SymmetricMatrix_f32_class(m, "_f32");
  register_SymmetricMatrix_f64_class(m, "_f64");
  register_SymmetricMatrix32Tensor_class(m, "SymmetricMatrix32", "");
  register_SymmetricMatrix64Tensor_class(m, "SymmetricMatrix64", "");
  register_DistanceMatrix_f32_class(m, "_f32");
  register_DistanceMatrix_f64_class(m, "_f64");
  register_DistanceMatrix32Tensor_class(m, "DistanceMatrix32", "");
  register_DistanceMatrix64Tensor_class(m, "DistanceMatrix64", "");
  register_persistence_module(m);
  // The two classes below become attributes of this submodule, not of m.
  py::module_ point_process = m.def_submodule("point_process");
  register_Poisson32_class(point_process, "32");
  register_Poisson64_class(point_process, "64");
#ifdef QM_CUDA_SIM
  register_cuda_sim(m);
#endif
  register_exit_handler(m);
  register_forked_thread_state();
  register_construction_guard(m);
}

}  // namespace

// The macro builds the init function's name from QM_MODULE_NAME, for example PyInit_abc for abc.
// Python derives the name it looks up from the module being imported, so the build must give the
// library file the same name.
PYBIND11_MODULE(QM_MODULE_NAME, m) { register_module(m); }
