#include "python/job_holder.h"

#include <csignal>
#include <mutex>
#include <optional>
#include <vector>

#include <pybind11/pybind11.h>

#include "module/after_fork.h"
#include "module/exit_budget.h"
#include "module/python_code_span.h"
#include "module/thread_end.h"
#include "python/gil_free_wait.h"
#include "python/gil_release.h"

namespace qm_py {

namespace {

// Jobs whose drop was interrupted: asked to stop, freed once their run has
// ended. At exit the live jobs are joined anyway.
struct Abandoned {
  std::mutex mutex;
  std::vector<qm::StoppableTask<void>*> jobs;
};

Abandoned* g_abandoned = nullptr;

Abandoned& abandoned() {
  // Never destroyed: jobs may outlive statics.
  static Abandoned* jobs = [] {
    g_abandoned = new Abandoned;
    // The list changes only with the GIL held, which the forking thread
    // holds; its lock is also taken without it, for moments.
    qm::at_fork(nullptr, nullptr, [] { qm::start_afresh(g_abandoned->mutex); });
    return g_abandoned;
  }();
  return *jobs;
}

void abandon(qm::StoppableTask<void>* job) {
  Abandoned& a = abandoned();
  std::lock_guard<std::mutex> lock(a.mutex);
  a.jobs.push_back(job);
}

// Off the list the exit stops before its derived part goes: the exit may be
// walking that list on another thread.
void delete_unlisted(qm::StoppableTask<void>* job) {
  job->unlist();
  delete job;
}

void free_ended_abandoned_jobs() {
  std::vector<qm::StoppableTask<void>*> ended;
  {
    Abandoned& a = abandoned();
    std::lock_guard<std::mutex> lock(a.mutex);
    std::erase_if(a.jobs, [&](qm::StoppableTask<void>* job) {
      if (job->is_running()) return false;
      ended.push_back(job);
      return true;
    });
  }
  for (qm::StoppableTask<void>* job : ended) delete_unlisted(job);
}

// Stops the run and waits for it with the GIL released; false when Ctrl-C
// came first (the interrupt is then raised again, for the interpreter to
// raise after the drop: nothing can be raised from a deallocation), or when
// the exit's budget ran out first (a drop at exit, whose run does not end).
bool stop_and_join_answering_ctrl_c(qm::StoppableTask<void>* job) {
  job->request_stop();
  std::optional<qm::ExitWait> exit_wait;
  if (qm::ExitBudget::bounds_this_thread()) exit_wait.emplace();
  for (;;) {
    {
      GilRelease release;
      if (job->join_for(kSignalCheckMs)) return true;
    }
    if (PyOS_InterruptOccurred() != 0) {
      PyErr_SetInterruptEx(SIGINT);
      return false;
    }
    if (exit_wait && exit_wait->expired()) return false;
  }
}

}  // namespace

void JobDeleter::operator()(qm::StoppableTask<void>* job) const noexcept {
  if (job == nullptr) return;
  // Left allocated for good: the threads of its run did not come along in
  // the fork, and what they were waiting on cannot be destroyed here.
  if (job->run_lost_in_fork()) return;
  if (qm::on_pool_worker() && job->is_running()) {
    // Waiting here may wait for this worker's own run. The job is asked to
    // stop and left allocated, since its run still refers to it.
    job->request_stop();
    if (PyGILState_Check()) {
      PyErr_SetString(PyExc_RuntimeError,
                      "a running job cannot be dropped on a pool worker: it was asked to stop "
                      "and is left to end on its own");
      // Runs sys.unraisablehook, which may be Python code: no unwind may
      // leave this noexcept deleter, and no call beneath lets go meanwhile.
      const qm::PythonCodeSpan hook;
      qm::stop_here_if_python_ends_this_thread([] { PyErr_WriteUnraisable(nullptr); });
    }
    return;
  }
  free_ended_abandoned_jobs();
  if (job->has_pending_run()) {
    if (GilRelease::exit_gave_up() && job->is_running()) {
      // The run may never end: the process ends without it.
      job->request_stop();
      abandon(job);
      return;
    }
    if (!PyGILState_Check()) {
      job->stop_and_join();
    } else if (!stop_and_join_answering_ctrl_c(job)) {
      abandon(job);
      return;
    }
  }
  delete_unlisted(job);
}

}  // namespace qm_py
