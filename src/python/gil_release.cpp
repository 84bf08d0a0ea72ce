#include "python/gil_release.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pythread.h>
#include <unistd.h>

#include "module/after_fork.h"
#include "module/executor.h"
#include "module/exit_budget.h"
#include "module/interpreter_gate.h"

namespace qm_py {

namespace {

struct ExitState {
  std::mutex mutex;
  std::condition_variable idle;
  unsigned long exiting_thread = 0;  // set once the exit has begun
  bool stopping = false;             // set once the exit stops everything
  std::size_t retaking = 0;          // threads between the check and holding the GIL
};

ExitState* g_exit_state = nullptr;
std::atomic<bool> g_gave_up{false};  // set once the exit gives up waiting

ExitState& exit_state() {
  // Never destroyed: parked threads outlive statics.
  static ExitState* state = [] {
    g_exit_state = new ExitState;
    // The threads re-taking the GIL when the process forked stay behind. A
    // child forked during the exit (by an exit handler, or by a thread that
    // runs on while the exit waits) is a new process that is not exiting:
    // none of its threads parks, and its own exit starts afresh.
    qm::at_fork(nullptr, nullptr, [] {
      qm::start_afresh(*g_exit_state);
      g_gave_up.store(false);
    });
    return g_exit_state;
  }();
  return *state;
}

// Counts the caller among the threads re-taking the GIL, or parks it. A
// thread inside the interpreter gate (a pool worker's native callback whose
// long call let other threads run) goes on: the exit waits for it to leave.
void enter_retaking() {
  ExitState& s = exit_state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.exiting_thread != 0 && s.exiting_thread != PyThread_get_thread_ident() &&
      !qm::InterpreterGate::inside()) {
    lock.unlock();
    qm::park_thread_for_good();
  }
  ++s.retaking;
}

void leave_retaking() {
  ExitState& s = exit_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (--s.retaking == 0) s.idle.notify_all();
}

using qm::kExitWait;  // how long the exit waits for each thing

void end_now(int status, void*) {
  std::fflush(nullptr);
  _exit(status);
}

// The exit gave up on threads still inside the gate (one may wait for
// something the exiting thread holds and never return) or on pool work that
// does not stop. The interpreter still finalizes (nothing of it waits for
// those threads), but the process then ends with its exit status at once,
// skipping the teardown that would wait for the pools. Should anything else
// still wait for them, the process ends after a second bound with status 1.
// `line` (a format taking the bound in seconds) says what was given up on.
void end_without_the_stranded(const char* line) {
  g_gave_up.store(true);
  std::fprintf(stderr, line, static_cast<long long>(kExitWait.count()));
  std::fflush(stderr);
  on_exit(&end_now, nullptr);
  std::thread([] {
    std::this_thread::sleep_for(kExitWait);
    end_now(1, nullptr);
  }).detach();
}

bool run_holding_gil(void (*fn)(void*), void* arg) {
  if (!qm::InterpreterGate::try_enter()) return false;
  qm::stop_here_if_python_ends_this_thread([&] {
    const PyGILState_STATE state = PyGILState_Ensure();
    fn(arg);
    PyGILState_Release(state);
  });
  qm::InterpreterGate::leave();
  return true;
}

}  // namespace

void GilRelease::restore_gil(PyThreadState* state) {
  enter_retaking();
  PyEval_RestoreThread(state);
  leave_retaking();
}

GilHold::GilHold() {
  enter_retaking();
  state_ = PyGILState_Ensure();
  leave_retaking();
}

GilHold::~GilHold() noexcept(false) { PyGILState_Release(state_); }

bool GilRelease::exit_gave_up() { return g_gave_up.load(); }

void GilRelease::end_without_pool_work() { end_without_the_stranded(qm::kPoolWorkStillRunningLine); }

void GilRelease::install_locked_runner() { qm::set_locked_runner(&run_holding_gil); }

void GilRelease::mark_exit() {
  ExitState& s = exit_state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.exiting_thread != 0) return;
    s.exiting_thread = PyThread_get_thread_ident();
  }
  qm::ExitBudget::begin();
  // No other thread takes the result of a call from now on (it parks
  // first), so the calls' pool work going on is asked to stop. Jobs run on:
  // an exit handler may still wait for one.
  qm::stop_call_runs_in_flight();
}

void GilRelease::begin_exit() {
  mark_exit();
  ExitState& s = exit_state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.stopping) return;
  s.stopping = true;
  lock.unlock();
  // The rest of the pool work, jobs' runs too: the exit waits for it later.
  qm::stop_runs_in_flight();
  const qm::ExitWait wait;
  const auto deadline = wait.deadline();
  PyThreadState* state = PyEval_SaveThread();  // the threads inside need the GIL to finish
  bool all_left = qm::InterpreterGate::close(deadline);
  lock.lock();
  all_left = s.idle.wait_until(lock, deadline, [&s] { return s.retaking == 0; }) && all_left;
  lock.unlock();
  if (!all_left)
    end_without_the_stranded(
        "quillmoth: native callbacks still running %lld s after the exit began; the process "
        "ends without waiting for them\n");
  PyEval_RestoreThread(state);
}

}  // namespace qm_py
