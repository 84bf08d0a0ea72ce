#include "python/gil_release.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include <pythread.h>

namespace qm_py {

namespace {

struct ExitState {
  std::mutex mutex;
  std::condition_variable idle;
  unsigned long exiting_thread = 0;  // set once the exit has begun
  std::size_t retaking = 0;          // threads between the check and holding the GIL
};

ExitState& exit_state() {
  static ExitState* state = new ExitState;  // never destroyed: parked threads outlive statics
  return *state;
}

[[noreturn]] void park() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

void GilRelease::restore_gil(PyThreadState* state) {
  ExitState& s = exit_state();
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.exiting_thread != 0 && s.exiting_thread != PyThread_get_thread_ident()) {
      lock.unlock();
      park();
    }
    ++s.retaking;
  }
  PyEval_RestoreThread(state);
  std::lock_guard<std::mutex> lock(s.mutex);
  if (--s.retaking == 0) s.idle.notify_all();
}

void GilRelease::begin_exit() {
  ExitState& s = exit_state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.exiting_thread != 0) return;
  s.exiting_thread = PyThread_get_thread_ident();
  if (s.retaking == 0) return;
  PyThreadState* state = PyEval_SaveThread();  // they need the GIL to finish
  s.idle.wait(lock, [&s] { return s.retaking == 0; });
  lock.unlock();
  PyEval_RestoreThread(state);
}

}  // namespace qm_py
