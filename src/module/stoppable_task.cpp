#include "module/stoppable_task.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_set>
#include <utility>

#include "module/after_fork.h"
#include "module/interpreter_gate.h"

namespace qm {

namespace {

struct LiveTasks {
  std::mutex mutex;
  std::unordered_set<StoppableTask<void>*> tasks;
};

// Every change of a job's own state (its run, failure and step texts) is
// made while forks are kept out, and a fork waits until none is being
// made: a forked child finds every job whole and its locks free, whatever
// the other threads were doing. A change lasts moments and waits for
// nothing but the job's own lock, so a fork waits for moments only.
class ForkExclusion {
public:
  void enter() noexcept {
    for (;;) {
      while (forking_.load()) std::this_thread::yield();
      inside_.fetch_add(1);
      if (!forking_.load()) return;
      inside_.fetch_sub(1);
    }
  }
  void leave() noexcept { inside_.fetch_sub(1); }
  void keep_out() noexcept {
    forking_.store(true);
    while (inside_.load() != 0) std::this_thread::yield();
  }
  void let_in() noexcept { forking_.store(false); }
  // In the child: those that were entering did not come along.
  void let_in_afresh() noexcept {
    inside_.store(0);
    forking_.store(false);
  }

private:
  std::atomic<bool> forking_{false};
  std::atomic<unsigned> inside_{0};
};

ForkExclusion g_job_changes;

// A job's own lock, taken inside a change.
class JobStateLock {
public:
  explicit JobStateLock(std::mutex& mutex) : mutex_(mutex) {
    g_job_changes.enter();
    mutex_.lock();
  }
  ~JobStateLock() {
    mutex_.unlock();
    g_job_changes.leave();
  }
  JobStateLock(const JobStateLock&) = delete;
  JobStateLock& operator=(const JobStateLock&) = delete;

private:
  std::mutex& mutex_;
};

LiveTasks* g_live_tasks = nullptr;

// The list is held across a fork, so that the child finds it whole; the
// child starts with no live job, since none of their runs goes on there.
void hold_for_fork() {
  g_live_tasks->mutex.lock();
  g_job_changes.keep_out();
}
void release_in_parent() {
  g_job_changes.let_in();
  g_live_tasks->mutex.unlock();
}
void release_in_child() {
  g_job_changes.let_in_afresh();
  g_live_tasks->tasks.clear();
  g_live_tasks->mutex.unlock();
}

LiveTasks& live_tasks() {
  // Never destroyed: jobs may outlive statics.
  static LiveTasks* registry = [] {
    g_live_tasks = new LiveTasks;
    at_fork(&hold_for_fork, &release_in_parent, &release_in_child);
    return g_live_tasks;
  }();
  return *registry;
}

}  // namespace

StoppableTask<void>::~StoppableTask() { unlist(); }

void StoppableTask<void>::unlist() noexcept {
  auto& live = live_tasks();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.tasks.erase(this);
}

void StoppableTask<void>::start(Executor& executor) {
  stop_requested_.exchange(false);
  work_completed_.exchange(0);
  // A job stops on its own request, never with the synchronous calls of the
  // thread that started it.
  UncancellableSubmits uncancellable;
  std::future<void> run = run_async(executor);
  {
    auto& live = live_tasks();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.tasks.insert(this);
  }
  const JobStateLock lock(future_mutex_);
  future_ = run.share();
  run_generation_ = fork_generation();
}

void StoppableTask<void>::request_stop() {
  stop_requested_.exchange(true);
  // What the hook would wake went with the threads of a lost run.
  if (!run_lost_in_fork()) on_stop_requested();
}

bool StoppableTask<void>::wait_for(int ms) {
  check_not_on_pool_worker("wait_for");
  bool lost = false;
  const std::shared_future<void> run = current_run(&lost);
  if (lost) throw ForkedWhileRunning();
  if (run.valid()) {
    std::future_status status;
    if (ms < 1) {
      status = run.wait_for(std::chrono::seconds(0));
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      status = run.wait_until(deadline);
    }
    if (status != std::future_status::ready) return false;
    const JobStateLock lock(future_mutex_);
    // Only the waiter that still finds this run in place consumes it.
    if (future_.valid()) {
      future_ = std::shared_future<void>();
      try {
        run.get();
      } catch (...) {
        error_ = std::current_exception();
      }
    }
  }
  std::exception_ptr failure;
  {
    const JobStateLock lock(future_mutex_);
    failure = std::exchange(error_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
  return true;
}

void StoppableTask<void>::stop_and_join() {
  bool lost = false;
  const std::shared_future<void> run = current_run(&lost);
  if (!run.valid() || lost) return;
  request_stop();
  run.wait();
}

bool StoppableTask<void>::join_for(std::int64_t ms) {
  bool lost = false;
  const std::shared_future<void> run = current_run(&lost);
  return !run.valid() || lost ||
         run.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

bool StoppableTask<void>::run_lost_in_fork() {
  bool lost = false;
  (void)current_run(&lost);
  return lost;
}

std::shared_future<void> StoppableTask<void>::current_run(bool* lost) {
  const JobStateLock lock(future_mutex_);
  if (lost != nullptr)
    *lost = future_.valid() && run_generation_ != fork_generation() &&
            future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  return future_;
}

bool StoppableTask<void>::has_pending_run() {
  const JobStateLock lock(future_mutex_);
  return future_.valid();
}

bool StoppableTask<void>::is_running() {
  const JobStateLock lock(future_mutex_);
  return future_.valid() && future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

std::string StoppableTask<void>::work_step_desc() const {
  const JobStateLock lock(mutex_);
  return work_step_desc_;
}

std::string StoppableTask<void>::work_step_unit() const {
  const JobStateLock lock(mutex_);
  return work_step_unit_;
}

void StoppableTask<void>::begin_step(std::size_t total, std::string_view desc,
                                     std::string_view unit) {
  const JobStateLock lock(mutex_);
  work_step_.fetch_add(1);
  work_total_.exchange(total);
  work_step_desc_ = desc;
  work_step_unit_ = unit;
  work_completed_.exchange(0);
}

std::future<void> EmptyTask<void>::run_async(Executor&) {
  std::promise<void> done;
  done.set_value();
  return done.get_future();
}

std::unique_ptr<StoppableTask<void>> make_empty_task() {
  std::unique_ptr<StoppableTask<void>> task = std::make_unique<EmptyTask<void>>();
  task->start(Executor::instance());
  return task;
}

bool stop_all_live_tasks(std::chrono::steady_clock::time_point deadline) {
  auto& live = live_tasks();
  std::lock_guard<std::mutex> lock(live.mutex);
  for (StoppableTask<void>* task : live.tasks) task->request_stop();
  // Workers stuck inside the interpreter gate may be the ones a run needs:
  // the exit then waits for no run.
  if (InterpreterGate::stranded()) return true;
  for (StoppableTask<void>* task : live.tasks) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!task->join_for(std::max<std::int64_t>(left.count(), 0))) return false;
  }
  return true;
}

}  // namespace qm
