#pragma once
// The interrupt check of the long walks on the calling thread
// (module/interrupt_poll.h): on a thread that holds the GIL, Python's signal
// handlers run, and what they raise (Ctrl-C's KeyboardInterrupt) ends the
// walk as pybind11::error_already_set. Pool workers never run them.

namespace qm_py {

// Makes that check the walks' interrupt check; called once at import.
void install_signal_check();

}  // namespace qm_py
