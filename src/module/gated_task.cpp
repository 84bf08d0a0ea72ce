/*
 * Parks a CPU worker on a condition variable until advance() has counted down to zero or a heeded
 * stop arrives, with the count guarded by gate_mutex_.
 */
#include "module/gated_task.h"

namespace qm {

void GatedTask::advance() {
  {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    // The count is unsigned: without the test, one advance() too many would wrap it and shut the
    // gate again.
    if (remaining_ > 0) --remaining_;
  }
  gate_cv_.notify_one();
}

bool GatedTask::at_gate() {
  std::lock_guard<std::mutex> lock(gate_mutex_);
  return at_gate_;
}

std::future<void> GatedTask::run_async(Executor& executor) {
  std::size_t total;
  {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    total = remaining_;
  }
  begin_step(total, "Waiting for gate", "step");
  return executor.cpu()->submit([this] { wait_gate(); });
}

void GatedTask::on_stop_requested() {
  // Taking the lock orders this wake-up after a waiter's test of the flag.
  { std::lock_guard<std::mutex> lock(gate_mutex_); }
  gate_cv_.notify_one();
}

void GatedTask::wait_gate() {
  std::unique_lock<std::mutex> lock(gate_mutex_);
  at_gate_ = true;
  // The condition is tested before sleeping, so a gate already open lets the worker straight
  // through.
  gate_cv_.wait(lock, [this] { return remaining_ == 0 || (heeds_stop_ && stop_requested_.load()); });
}

}  // namespace qm
