// The settings and executor functions of the module.

#include <pybind11/pybind11.h>

#include "module/executor.h"
#include "module/runtime_settings.h"
#include "python/gil_free_wait.h"
#include "python/gil_release.h"
#include "python/register.h"

namespace qm_py {

namespace {

// Ctrl-C gives up waiting for the old pool, and so does the exit once its
// budget is spent; the pool is released once idle.
template <class Pool>
void wait_for_idle_pool(Pool& pool) {
  wait_interruptibly(-1, [&pool](std::int64_t ms) { return pool.wait_idle_for(ms); }, [] {});
}

}  // namespace

void register_settings_functions(py::module_& m, const BuildInfo& build) {
  using qm::RuntimeSettings;
  m.def("force_cpu", [](bool on) { RuntimeSettings::force_cpu = on; });
  m.def("set_cuda_threshold", [](std::uint64_t n) { RuntimeSettings::cuda_threshold = n; });
  m.def("set_parallel_eval_threshold",
        [](std::uint64_t n) { RuntimeSettings::parallel_eval_threshold = n; });
  m.def("get_parallel_eval_threshold",
        []() -> std::uint64_t { return RuntimeSettings::parallel_eval_threshold; });
  m.def("set_device_verbose", [](bool on) { RuntimeSettings::device_verbose = on; });
  m.def("set_block_dim", [](std::uint32_t x, std::uint32_t y) {
    RuntimeSettings::block_dim = RuntimeSettings::BlockDim{x, y};
  });
  m.def("set_min_block_side", [](std::uint64_t n) { RuntimeSettings::min_block_side = n; });
  if (build.has_limit_gpus)
    m.def("limit_gpus",
          [](std::uint64_t n) { qm::Executor::instance().limit_gpus(n, wait_for_idle_pool<qm::CudaPool>); },
          py::call_guard<GilRelease>());
  m.def("get_ngpus", build.get_ngpus);
  m.def("limit_cpus",
        [](std::uint64_t n) { qm::Executor::instance().limit_cpus(n, wait_for_idle_pool<qm::CpuPool>); },
        py::call_guard<GilRelease>());
  const std::string build_type = build.build_type;
  m.def("_build_type", [build_type]() { return build_type; });
}

}  // namespace qm_py
