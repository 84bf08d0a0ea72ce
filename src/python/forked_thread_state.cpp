// A child forked from a thread other than the main one keeps a thread state
// that no thread uses, so that its interpreter never runs out of them. Once
// the last thread of such a child has ended, pool work still running there
// until the child ends (module/daemon_threads.h) may take the GIL (a job
// hands its results over to Python), and the thread state CPython 3.11
// makes when none is left is the interpreter's first one, which it did not
// reset when the fork dropped it: it aborts with "Fatal Python error:
// init_threadstate: thread state already initialized".

#include <pybind11/pybind11.h>

#include "module/daemon_threads.h"
#include "python/register.h"

namespace py = pybind11;

namespace qm_py {

void register_forked_thread_state() {
  // Python's own after-fork code, which drops the parent's other thread
  // states, has run by then; the forking thread holds the GIL.
  py::module_::import("os").attr("register_at_fork")(py::arg("after_in_child") = py::cpp_function([] {
    if (qm::ends_with_its_last_thread()) (void)PyThreadState_New(PyInterpreterState_Get());
  }));
}

}  // namespace qm_py
