// `_sim`: configures the CPU stand-in of the CUDA runtime and exposes the
// block planner, for tests.

#include "cudasim/sim_bindings.h"

#include <pybind11/stl.h>

#include "cuda/cuda_block_scheduler.h"
#include "cudasim/cuda_sim.h"

namespace qm_py {

namespace py = pybind11;

// Adds a submodule whose functions drive one simulator state shared by the whole process, so a
// test normally calls configure first, then sets failures or the gate, runs the code, and reads
// events and leaks. Results leave as plain tuples and lists, so no simulator type needs its own
// Python binding. The planner entry runs on its arguments alone, with a fresh scheduler per call.
void register_cuda_sim(py::module_& m) {
  namespace sim = qm::cudasim;
  py::module_ s = m.def_submodule("_sim");
  s.def(
      "configure",
      [](const std::vector<std::pair<std::size_t, int>>& devices, int count_error) {
        std::vector<sim::DeviceSpec> specs;
        // Pair order is free bytes, then multiprocessor count; an empty list configures zero
        // devices.
        for (const auto& [free_bytes, sms] : devices) specs.push_back({free_bytes, sms});
        sim::configure(specs, count_error);
      },
      py::arg("devices"), py::arg("count_error") = 0);
  s.def("fail", &sim::fail, py::arg("call"), py::arg("nth"), py::arg("code"));
  s.def("clear_failures", &sim::clear_failures);
  s.def("kernel_ignores_skip", &sim::set_kernel_ignores_skip);
  s.def("gate_after_launches", &sim::gate_after_launches);
  // Entering this from Python takes the GIL, so a launch blocked at the gate must not hold it.
  s.def("release", &sim::release);
  s.def("launches", &sim::launches);
  s.def("events", [] {
    py::list out;
    for (const sim::Event& e : sim::events())
      out.append(py::make_tuple(e.thread, e.device, e.op, e.row_start, e.col_start));
    return out;
  });
  s.def("leaks", [] {
    const sim::Leaks l = sim::leaks();
    // Python callers unpack by position, so keep this order.
    return py::make_tuple(l.device_allocations, l.host_allocations, l.streams);
  });
  s.def(
      "plan",
      [](std::size_t rows, std::size_t cols, std::size_t max_output_elements,
         std::size_t divisor, bool cross, std::size_t min_block_side) {
        qm::CudaBlockScheduler plan;
        const auto mode =
            cross ? qm::CudaBlockScheduler::Mode::Cross : qm::CudaBlockScheduler::Mode::Pairwise;
        // The mode is set here and passed again below from one value, so the two cannot disagree.
        plan.mode = mode;
        plan.compute_blocks({rows, cols, max_output_elements, divisor, mode, min_block_side});
        py::list blocks;
        for (const qm::BlockInfo& b : plan.blocks)
          blocks.append(py::make_tuple(b.row_start, b.row_count, b.col_start, b.col_count, b.index));
        return py::make_tuple(blocks, plan.max_block_rows, plan.max_block_cols);
      });
  s.def("max_output_elements", &qm::internal::get_max_output_elements);
  s.def("min_block_side", &qm::internal::get_min_block_side);
}

}  // namespace qm_py
