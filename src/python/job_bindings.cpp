// Python classes of jobs and futures, and the gated test job.

#include <chrono>
#include <cstdint>
#include <future>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "module/executor.h"
#include "module/exit_budget.h"
#include "module/gated_task.h"
#include "python/future.h"
#include "python/gil_free_wait.h"
#include "python/gil_release.h"
#include "python/init_once.h"
#include "python/job_holder.h"
#include "python/register.h"

namespace qm_py {

using Job = qm::StoppableTask<void>;

namespace {

// Job.wait_for: interruptible; Ctrl-C asks the job to stop and raises at once
// (the job and what it wrote stay valid).
bool wait_for_job(Job& job, int ms) {
  qm::check_not_on_pool_worker("wait_for");
  if (ms < 1) {
    GilRelease release;
    return job.wait_for(0);
  }
  return wait_interruptibly(
      ms, [&job](std::int64_t slice) { return job.wait_for(static_cast<int>(slice)); },
      [&job] { job.request_stop(); });
}

}  // namespace

void register_StoppableTask_void_class(py::module_& m, const std::string& suffix) {
  py::class_<Job, JobHolder<Job>>(m, ("StoppableTask" + suffix).c_str())
      .def("request_stop", &Job::request_stop)
      .def("wait_for", &wait_for_job)
      .def("work_total", &Job::work_total)
      .def("work_completed", &Job::work_completed)
      .def("work_step", &Job::work_step)
      .def("work_step_desc", &Job::work_step_desc)
      .def("work_step_unit", &Job::work_step_unit);
}

void register_gated_task(py::module_& m) {
  using qm::GatedTask;
  py::class_<GatedTask, Job, JobHolder<GatedTask>> cls(m, "_GatedTask");
  def_init_once(cls, [](std::size_t n) { return new GatedTask(n); });
  cls.def("advance", &GatedTask::advance)
      .def("at_gate", &GatedTask::at_gate)
      .def("stop_requested", &GatedTask::stop_requested);
  m.def("_create_gated_task", [](std::size_t n, bool heeds_stop) {
    JobHolder<GatedTask> job(new GatedTask(n, heeds_stop));
    job->start(qm::Executor::instance());
    return job;
  }, py::arg("n"), py::arg("heeds_stop") = true);
}

void register_future_status(py::module_& m) {
  using Status = std::future_status;
  py::enum_<Status> cls(m, "FutureStatus");
  cls.value("deferred", Status::deferred)
      .value("ready", Status::ready)
      .value("timeout", Status::timeout)
      .export_values();
  // The enum's own constructors place a second value on an object that an
  // argument's __index__ constructed meanwhile.
  py::delattr(cls, "__init__");
  py::delattr(cls, "__setstate__");
  using Scalar = std::underlying_type_t<Status>;
  const auto make = [](Scalar value) { return static_cast<Status>(value); };
  def_init_once(cls, make, py::arg("value"));
  def_constructor_once(cls, "__setstate__", make, py::arg("state"), py::pos_only());
}

void register_Future_void_class(py::module_& m, const BuildInfo& build) {
  if (build.wait_ms_64)
    register_future_class<void, std::int64_t>(m, "_void");
  else
    register_future_class<void, std::int32_t>(m, "_void");
}

namespace {

// The exit begins for this module once the threads that are not daemons
// have ended, before the program's own exit handlers run: those handlers may
// wait for pool work (limit_cpus), and the daemons' calls, whose results no
// thread will take, must not keep them waiting. Python joins those threads
// after calling the callbacks of threading._register_atexit, and runs the
// atexit handlers afterwards, the last registered first: a handler
// registered from such a callback runs before every other.
void mark_the_exit_before_the_programs_handlers() {
  auto threading = py::module_::import("threading");
  if (!py::hasattr(threading, "_register_atexit")) return;
  auto register_handler = py::cpp_function([] {
    py::module_::import("atexit").attr("register")(py::cpp_function([] { GilRelease::mark_exit(); }));
  });
  try {
    threading.attr("_register_atexit")(register_handler);
  } catch (py::error_already_set& e) {
    // Imported while the threads are being shut down: the module's own
    // exit handler marks the exit.
    if (!e.matches(PyExc_RuntimeError)) throw;
  }
}

}  // namespace

void register_exit_handler(py::module_& m) {
  // Live jobs are stopped before the pools shut down, so that exit never
  // waits on a job that can only finish through a later Python call. Other
  // threads that wait without the GIL park from the exit's mark on
  // (gil_release.h).
  GilRelease::install_locked_runner();
  auto atexit = py::module_::import("atexit");
  atexit.attr("register")(py::cpp_function([] {
    GilRelease::begin_exit();
    GilRelease release;
    // Each job is asked to stop here: it gets the time to reach its check,
    // however much of the budget the program's exit handlers spent.
    const qm::ExitWait wait(qm::kJustAskedToStop);
    if (!qm::stop_all_live_tasks(wait.deadline())) GilRelease::end_without_pool_work();
  }));
  mark_the_exit_before_the_programs_handlers();
  (void)m;
}

}  // namespace qm_py
