#pragma once
// A span of a call in which the embedding interpreter's code may run: a
// file's `write` or `read` and the drop of what it returned, a native
// function that may be a Python one (ctypes), a warnings filter, the signal
// handlers, the garbage collector at an allocation. Across it the call's
// permission to let other Python threads run at its polls is off, whatever
// frames that code pushes or not: a call that code makes is not this call,
// and lets go only under a permission of its own (python/gil_yield_scope.h),
// opened once it holds its own operands. The permission comes back when the
// span ends.
//
// The permission lives here, beneath every layer, so that the code that
// invokes a native function can turn it off without knowing of Python.

#include "module/thread_local_scope.h"

namespace qm {

namespace detail {
struct LetGoPermission {
  bool allowed = false;
  // Where the interpreter stood when the call that holds the permission
  // took it: its frame, and how deep in calls it was.
  const void* frame = nullptr;
  int depth = 0;
};
inline thread_local LetGoPermission tls_let_go;
}  // namespace detail

// The calling thread's permission. A walk that opens a span around every
// call of a native function looks it up once: a thread-local variable of a
// shared library costs a function call to find.
inline detail::LetGoPermission& this_thread_let_go() { return detail::tls_let_go; }

class PythonCodeSpan : ThreadLocalScope<bool> {
public:
  explicit PythonCodeSpan(detail::LetGoPermission& permission = this_thread_let_go())
      : ThreadLocalScope(permission.allowed, false) {}
};

}  // namespace qm
