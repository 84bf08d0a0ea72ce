#pragma once
// Long calls on threads other than the main one let other Python threads run
// at their interrupt polls (module/interrupt_poll.h), as Python code does:
// when another thread waits for the GIL, the poll lets go of it until that
// thread has had its turn. Otherwise such a call would freeze every other
// thread, and the main thread could not answer Ctrl-C, for as long as it
// runs. Pool workers do the same while they run a call made by Python code
// (a native callback that takes the GIL).
//
// A call may let go only once nothing Python code can do meanwhile reaches
// what it reads or writes half-done: its compound operands pinned (a write
// raises "tensor is in use by a running computation") or private copies,
// its numeric operands held by handle, its single Pcfs held by the call's
// arguments (Python cannot change a Pcf in place). Open a GilYieldScope
// after that, for the span of the walk. Without one, polls never let go.
// Python code only ever runs between whole elements of an output: a poll
// inside one element's computation works on private scratch.
//
// The permission belongs to the call that opened the scope, not to its
// thread: wherever the call runs Python code of any kind (module/
// python_code_span.h) the permission is off, so a call that code makes
// lets go only once it has opened a scope of its own, over operands it
// holds itself. The scope also notes the interpreter's frame and depth of
// calls, and a poll lets go only where both are the same: a second guard,
// for Python code that runs at a point no span marks. A call that such code
// makes is deeper, whether a frame leads to it or not (a functools.partial,
// an itertools adapter, a bound method of C).
//
// The drop of a Python object is such a point (a finalizer, a weakref
// callback, and so on for all the object held), so no Python object is
// dropped inside a scope. The arrays numpy makes of arguments are taken by
// reference, and the argument casters keep them until the call has
// returned: one taken by value goes when its function returns, inside a
// scope a call guard opens or inside the callee it was moved into. A call
// makes its own Python objects before it opens the scope, so that they go
// after it closes (locals go in reverse order); a drop that must happen
// inside runs in a PythonCodeSpan.

#include "module/python_code_span.h"
#include "python/python_place.h"

namespace qm_py {

// Needs the GIL.
class GilYieldScope : qm::ThreadLocalScope<qm::detail::LetGoPermission> {
public:
  GilYieldScope() : ThreadLocalScope(qm::detail::tls_let_go, allowed_here()) {}

private:
  static qm::detail::LetGoPermission allowed_here() {
    const qm_python_place place = qm_current_python_place();
    return {true, place.frame, place.depth};
  }
};

// The poll's side: lets other threads run when one waits for the GIL, this
// thread runs the code of a call whose scope allows it, and this is not the
// main thread (which runs the signal handlers instead). Needs the GIL.
void yield_gil_if_requested();

}  // namespace qm_py
