#pragma once
// How Python owns jobs. Dropping a job's Python object while its run is going
// asks the run to stop and waits (GIL released) before anything is destroyed:
// the run's tasks refer to the job by a plain pointer.

#include <memory>

#include <pybind11/pybind11.h>

#include "module/stoppable_task.h"
#include "python/gil_release.h"

namespace qm_py {

struct JobDeleter {
  void operator()(qm::StoppableTask<void>* job) const noexcept {
    if (job == nullptr) return;
    if (job->has_pending_run()) {
      if (PyGILState_Check()) {
        GilRelease release;
        job->stop_and_join();
      } else {
        job->stop_and_join();
      }
    }
    delete job;
  }
};

template <class Job>
using JobHolder = std::unique_ptr<Job, JobDeleter>;

// Hands a job built by the library over to a Python-owned holder.
template <class Job>
JobHolder<qm::StoppableTask<void>> to_python_job(std::unique_ptr<Job> job) {
  return JobHolder<qm::StoppableTask<void>>(job.release());
}

}  // namespace qm_py
