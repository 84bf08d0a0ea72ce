#pragma once
// How Python owns jobs. Dropping a job's Python object while its run is going
// asks the run to stop and waits (GIL released) before anything is destroyed:
// the run's tasks refer to the job by a plain pointer. The wait answers
// Ctrl-C: a run may take long to reach a point where it can stop, and a drop
// is a statement like any other. The job is then left to end on its own and
// freed at a later drop, and the interrupt is raised right after the drop.
// On a pool worker (a native function calling back into Python) the wait
// could be for the worker's own run: the job is then asked to stop and left
// allocated.

#include <memory>

#include "module/stoppable_task.h"

namespace qm_py {

struct JobDeleter {
  void operator()(qm::StoppableTask<void>* job) const noexcept;
};

template <class Job>
using JobHolder = std::unique_ptr<Job, JobDeleter>;

// Hands a job built by the library over to a Python-owned holder.
template <class Job>
JobHolder<qm::StoppableTask<void>> to_python_job(std::unique_ptr<Job> job) {
  return JobHolder<qm::StoppableTask<void>>(job.release());
}

}  // namespace qm_py
