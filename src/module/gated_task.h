#pragma once
// A job that computes nothing: its one task waits at a gate on a CPU worker
// until the gate was opened n times or a stop was requested. It lets the job
// machinery be driven step by step from tests. One that does not heed stops
// stands for work that reaches its next check only when the test says.

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "module/stoppable_task.h"

namespace qm {

class GatedTask final : public StoppableTask<void> {
public:
  explicit GatedTask(std::size_t n, bool heeds_stop = true) : remaining_(n), heeds_stop_(heeds_stop) {}
  void advance();
  // True once the run is waiting at the gate (it holds a worker then).
  bool at_gate();

protected:
  std::future<void> run_async(Executor& executor) override;
  void on_stop_requested() override;

private:
  void wait_gate();
  std::mutex gate_mutex_;
  std::condition_variable gate_cv_;
  std::size_t remaining_;
  const bool heeds_stop_;
  bool at_gate_ = false;
};

}  // namespace qm
