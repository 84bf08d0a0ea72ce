#pragma once
// The library's own threads never keep a process alive. A process forked
// from a thread other than its main one (or descending from one) has no
// main thread that ends it by calling exit: its first thread is the forking
// one, which ends when its function returns, and the process ends, as the
// C library ends it, once its last thread has ended. Threads the library
// made there (the pool's, and a worker's copy that a fork left behind)
// would keep it alive for good, so they are daemons: once no thread but
// daemons is left, a watcher ends the process with status 0 (exit(0),
// what the end of the last thread calls), and the exit's teardown stops
// the pool work still running.

#include <sys/types.h>

namespace qm {

// True in a process forked from a thread other than the main one, or
// descending from one: it ends with its last thread.
bool ends_with_its_last_thread() noexcept;

// While alive, the calling thread is a daemon. In a process that ends with
// its last thread, the first daemon starts the watcher.
class DaemonThread {
public:
  DaemonThread() noexcept;
  ~DaemonThread();
  DaemonThread(const DaemonThread&) = delete;
  DaemonThread& operator=(const DaemonThread&) = delete;

private:
  pid_t tid_;
};

// Parks the calling thread for good as a daemon, and has the watcher look
// at once whether it was the last thread that kept the process alive.
[[noreturn]] void end_thread_for_good() noexcept;

}  // namespace qm
