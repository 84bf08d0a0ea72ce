#pragma once
// The (job, result) tuple that every matrix, cross-distance, kernel and norm
// function hands back to Python. The job is owned by its Python object from
// the first step on, so a failure while building the tuple stops and joins a
// running job rather than destroying it under its workers.

#include <memory>
#include <utility>

#include <pybind11/pybind11.h>

#include "matrix/started_job.h"
#include "module/stoppable_task.h"
#include "python/job_holder.h"

namespace qm_py {

template <class R>
pybind11::tuple make_task_tuple(std::unique_ptr<qm::StoppableTask<void>> job, const R& result) {
  namespace py = pybind11;
  JobHolder<qm::StoppableTask<void>> holder = to_python_job(std::move(job));
  py::object py_job = py::cast(std::move(holder));
  py::object py_result = py::cast(result, py::return_value_policy::copy);
  return py::make_tuple(std::move(py_job), std::move(py_result));
}

template <class R>
pybind11::tuple make_task_tuple(qm::StartedJob<R>&& started) {
  return make_task_tuple(std::move(started.job), started.result);
}

}  // namespace qm_py
