#pragma once
// A process forked from this one holds a copy of its memory but only the
// thread that forked: whatever the other threads were doing stays half-done
// there for good, and the locks they held stay locked. So a forked child
// never waits for, wakes or destroys what other threads used (the pools,
// their threads, the runs on them): it leaves those allocated and makes its
// own on first use. Each registry that other threads change starts afresh
// in the child, from a handler that runs inside fork(), before anything
// else runs there (Python's own after-fork code included, which may drop
// objects).

#include <atomic>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace qm {

namespace detail {
extern std::atomic<std::uint64_t> g_fork_generation;
}

// How many forks lie between the process that loaded the library and this
// one. Work started under an earlier count never ends here. Inline: a pool
// worker looks at it after every call of a native function.
inline std::uint64_t fork_generation() noexcept {
  return detail::g_fork_generation.load(std::memory_order_relaxed);
}

// Registers handlers of forks made from now on: `prepare` runs in the parent
// just before the fork, `in_parent` there right after it, `in_child` in the
// child, with only the forking thread alive. Any may be null. They must not
// block for long (the child's may not block at all) and must not run
// Python code.
void at_fork(void (*prepare)(), void (*in_parent)(), void (*in_child)());

// Starts `object` afresh without destroying it: its old state, which a
// thread the fork did not copy may have left half-changed or locked, is
// abandoned, and what it owned stays allocated.
template <class T>
void start_afresh(T& object) noexcept {
  ::new (static_cast<void*>(&object)) T();
}

// A wait for work that a fork left behind: that work never ends in this
// process. Python sees a RuntimeError.
struct ForkedWhileRunning : std::runtime_error {
  ForkedWhileRunning();
};

}  // namespace qm
