#pragma once
// The interrupt check of the long walks (module/interrupt_poll.h): on a
// thread that holds the GIL, Python's signal handlers run, and what they
// raise (Ctrl-C's KeyboardInterrupt) ends the walk as
// pybind11::error_already_set; then other threads may run
// (python/gil_yield_scope.h). A pool worker, which never runs the handlers,
// only lets other threads run, inside a call made by a native callback.

namespace qm_py {

// Makes those the walks' interrupt checks; called once at import.
void install_signal_check();

}  // namespace qm_py
