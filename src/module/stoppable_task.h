#pragma once
// The job base class: a long computation with progress counters, step texts,
// a stop request and a timed wait that rethrows the run's failure once.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "module/executor.h"

namespace qm {

template <class R>
class StoppableTask;

template <>
class StoppableTask<void> {
public:
  StoppableTask() = default;
  virtual ~StoppableTask();
  StoppableTask(const StoppableTask&) = delete;
  StoppableTask& operator=(const StoppableTask&) = delete;

  // Starts one run on the executor (calls run_async on this thread).
  void start(Executor& executor);

  void request_stop();

  // Takes the task off the list that the exit stops. An owner calls it just
  // before it deletes the task: the exit may be walking that list on another
  // thread, and must not reach a task whose derived part is being destroyed.
  void unlist() noexcept;

  // Waits at most ms milliseconds; true when the run has finished. The call
  // that first sees the run finished rethrows its failure, exactly once, even
  // when several threads wait at the same time. Refused on a pool worker.
  // A run lost in a fork raises ForkedWhileRunning.
  bool wait_for(int ms);

  // Requests a stop and blocks until the current run (if any) has ended. A
  // job must not be destroyed before this returns while it runs.
  void stop_and_join();

  // Waits at most ms milliseconds for the current run (if any) to end,
  // without consuming it; true once no run is going.
  bool join_for(std::int64_t ms);

  // True when the current run went on in another process: this one was
  // forked from it while the run had not finished. Nothing here will end
  // the run, so nothing waits for it; and since the threads the run used
  // did not come along, whatever they were waiting on or holding stays as
  // it was: the job is never destroyed (its owner leaves it allocated).
  bool run_lost_in_fork();

  // True while a started run has not been consumed by wait_for.
  bool has_pending_run();

  // True while a started run is still going (it never blocks).
  bool is_running();

  std::size_t work_total() const { return work_total_.load(); }
  std::size_t work_completed() const { return work_completed_.load(); }
  std::size_t work_step() const { return work_step_.load(); }
  std::string work_step_desc() const;
  std::string work_step_unit() const;

  // Workers read this at their natural grain and skip what is left once set.
  bool stop_requested() const { return stop_requested_.load(); }
  void add_completed(std::size_t units) { work_completed_.fetch_add(units); }

protected:
  virtual std::future<void> run_async(Executor& executor) = 0;
  virtual void on_stop_requested() {}

  void begin_step(std::size_t total, std::string_view desc, std::string_view unit);

  std::atomic<bool> stop_requested_{false};
  std::atomic<std::size_t> work_total_{0};
  std::atomic<std::size_t> work_completed_{0};
  std::atomic<std::size_t> work_step_{0};

private:
  // The current run, if any, for a wait outside the lock; `lost` tells
  // whether it was lost in a fork.
  std::shared_future<void> current_run(bool* lost = nullptr);

  mutable std::mutex mutex_;  // guards the texts
  std::string work_step_desc_;
  std::string work_step_unit_;

  std::mutex future_mutex_;  // guards future_ and error_ (several waiters)
  std::shared_future<void> future_;
  std::exception_ptr error_;
  std::uint64_t run_generation_ = 0;  // the fork generation that started the run
};

// The job with nothing to do: finished the moment it is started.
template <class R>
class EmptyTask;

template <>
class EmptyTask<void> final : public StoppableTask<void> {
protected:
  std::future<void> run_async(Executor&) override;
};

std::unique_ptr<StoppableTask<void>> make_empty_task();

// Started jobs that are still alive; at interpreter exit they are stopped and
// joined before the pools shut down (only stopped when the exit left threads
// stranded in the interpreter gate). False when a run had not ended by
// `deadline` (it waits for something that never comes): the exit then waits
// for no run.
bool stop_all_live_tasks(std::chrono::steady_clock::time_point deadline);

}  // namespace qm
