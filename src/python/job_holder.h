#pragma once
// How Python owns jobs. Dropping a job's Python object while its run is going
// asks the run to stop and waits (GIL released) before anything is destroyed:
// the run's tasks refer to the job by a plain pointer. On a pool worker (a
// native function calling back into Python) the wait could be for the
// worker's own run: the job is then asked to stop and left allocated.

#include <memory>

#include <pybind11/pybind11.h>

#include "module/stoppable_task.h"
#include "python/gil_release.h"

namespace qm_py {

struct JobDeleter {
  void operator()(qm::StoppableTask<void>* job) const noexcept {
    if (job == nullptr) return;
    if (qm::on_pool_worker() && job->is_running()) {
      // Waiting here may wait for this worker's own run. The job is asked to
      // stop and left allocated, since its run still refers to it.
      job->request_stop();
      if (PyGILState_Check()) {
        PyErr_SetString(PyExc_RuntimeError,
                        "a running job cannot be dropped on a pool worker: it was asked to stop "
                        "and is left to end on its own");
        PyErr_WriteUnraisable(nullptr);
      }
      return;
    }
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
