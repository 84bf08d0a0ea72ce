#pragma once
// Long calls on threads other than the main one let other Python threads run
// at their interrupt polls (module/interrupt_poll.h), as Python code does:
// when another thread waits for the GIL, the poll lets go of it until that
// thread has had its turn. Otherwise such a call would freeze every other
// thread, and the main thread could not answer Ctrl-C, for as long as it
// runs.
//
// A call may let go only once nothing Python code can do meanwhile reaches
// what it reads or writes half-done: its compound operands pinned (a write
// raises "tensor is in use by a running computation") or private copies,
// its numeric operands held by handle, its single Pcfs held by the call's
// arguments (Python cannot change a Pcf in place). Open a GilYieldScope
// after that, for the span of the walk. Without one, polls never let go.
// Python code only ever runs between whole elements of an output: a poll
// inside one element's computation works on private scratch.

#include "module/thread_local_scope.h"

namespace qm_py {

namespace detail {
inline thread_local bool tls_gil_yield_allowed = false;
}

class GilYieldScope : qm::ThreadLocalScope<bool> {
public:
  GilYieldScope() : ThreadLocalScope(detail::tls_gil_yield_allowed, true) {}
};

// The poll's side: lets other threads run when one waits for the GIL, the
// scope allows it and this is not the main thread (which runs the signal
// handlers instead). Needs the GIL held.
void yield_gil_if_requested();

}  // namespace qm_py
