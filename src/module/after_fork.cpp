/*
 * Counts forks on the child's side and registers further fork handlers, turning a failed
 * registration into an exception.
 */
#include "module/after_fork.h"

#include <atomic>
#include <system_error>

#include <pthread.h>

namespace qm {

// Constant-initialized, so it already holds 0 when static constructors run.
std::atomic<std::uint64_t> detail::g_fork_generation{0};

namespace {

// Runs only in the child, where no other thread exists yet, so relaxed order suffices.
void count_the_fork() { detail::g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered when the library is loaded, before any other handler.
const int g_counting = pthread_atfork(nullptr, nullptr, &count_the_fork);

}  // namespace

void at_fork(void (*prepare)(), void (*in_parent)(), void (*in_child)()) {
  (void)g_counting;
  // pthread_atfork returns its error code and does not set errno.
  if (const int err = pthread_atfork(prepare, in_parent, in_child); err != 0)
    throw std::system_error(err, std::generic_category(), "pthread_atfork");
}

ForkedWhileRunning::ForkedWhileRunning()
    : std::runtime_error(
          "the process was forked while quillmoth's pool was running work, and that work does not "
          "go on in the forked process; start worker processes with the 'spawn' or 'forkserver' "
          "start method instead (multiprocessing.get_context('spawn'))") {}

}  // namespace qm
