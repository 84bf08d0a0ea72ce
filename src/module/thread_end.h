#pragma once
// A thread that the Python interpreter ends. Once it finalizes, CPython 3.11
// ends any other thread that tries to take the GIL with pthread_exit, whose
// forced unwind (abi::__forced_unwind) runs through every C++ frame above:
// a catch-all that ends it aborts the process ("FATAL: exception not
// rethrown"), and so does a noexcept frame it reaches. Wherever Python code
// may run (a file object's methods, a callback, a hook), a frame either lets
// the unwind go on, so that the thread ends as Python wants, or stops the
// thread there for good where the unwind must not go on (a pool worker, a
// noexcept frame); the process ends with its exit status all the same.
//
// The unwind carries no exception object, so a handler's reference to it is
// null: the undefined-behaviour checks are off in the two handlers below
// (GCC ignores turning off only the null check).

#include <chrono>
#include <cstdint>
#include <cxxabi.h>
#include <thread>
#include <type_traits>

#include "module/after_fork.h"
#include "module/daemon_threads.h"

namespace qm {

// Sleeps for good: for a thread that must never run again.
[[noreturn]] inline void park_thread_for_good() noexcept {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Calls fn() where an unwind must not go on: a thread that Python ends
// inside it stops here for good instead.
template <class F>
__attribute__((no_sanitize("undefined"))) decltype(auto) stop_here_if_python_ends_this_thread(F&& fn) {
  try {
    return fn();
  } catch (abi::__forced_unwind&) {
    park_thread_for_good();  // inside the handler: the unwind is never ended
  }
}

// For a pool worker that has just run Python code (a native function that
// is a ctypes one): should that code have forked since `generation`, this
// is the thread's copy in the child, its only thread, inside work of the
// parent's whose other threads the fork did not copy and for which nothing
// there waits. It ends here for good, as a daemon (module/daemon_threads.h):
// the child then ends as it would had the thread's function returned.
inline void end_here_if_forked_since(std::uint64_t generation) noexcept {
  if (fork_generation() != generation) [[unlikely]]
    end_thread_for_good();
}

// The catch-all of code that may run Python code: returns fn(), or, when fn
// throws, on_failure(), called inside the handler (`throw;` and
// std::current_exception() see the failure). The unwind of a thread that
// Python ends is not a failure: it goes on.
template <class F, class OnFailure>
__attribute__((no_sanitize("undefined"))) std::invoke_result_t<F&> catch_all_but_thread_end(
    F&& fn, OnFailure&& on_failure) {
  try {
    return fn();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return on_failure();
  }
}

}  // namespace qm
