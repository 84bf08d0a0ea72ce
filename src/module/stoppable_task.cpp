#include "module/stoppable_task.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include "module/interpreter_gate.h"

namespace qm {

namespace {

struct LiveTasks {
  std::mutex mutex;
  std::unordered_set<StoppableTask<void>*> tasks;
};

LiveTasks& live_tasks() {
  static LiveTasks* registry = new LiveTasks;  // never destroyed: jobs may outlive statics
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
  std::lock_guard<std::mutex> lock(future_mutex_);
  future_ = run.share();
}

void StoppableTask<void>::request_stop() {
  stop_requested_.exchange(true);
  on_stop_requested();
}

bool StoppableTask<void>::wait_for(int ms) {
  check_not_on_pool_worker("wait_for");
  const std::shared_future<void> run = current_run();
  if (run.valid()) {
    std::future_status status;
    if (ms < 1) {
      status = run.wait_for(std::chrono::seconds(0));
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      status = run.wait_until(deadline);
    }
    if (status != std::future_status::ready) return false;
    std::lock_guard<std::mutex> lock(future_mutex_);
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
    std::lock_guard<std::mutex> lock(future_mutex_);
    failure = std::exchange(error_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
  return true;
}

void StoppableTask<void>::stop_and_join() {
  const std::shared_future<void> run = current_run();
  if (!run.valid()) return;
  request_stop();
  run.wait();
}

bool StoppableTask<void>::join_for(std::int64_t ms) {
  const std::shared_future<void> run = current_run();
  return !run.valid() || run.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

std::shared_future<void> StoppableTask<void>::current_run() {
  std::lock_guard<std::mutex> lock(future_mutex_);
  return future_;
}

bool StoppableTask<void>::has_pending_run() {
  std::lock_guard<std::mutex> lock(future_mutex_);
  return future_.valid();
}

bool StoppableTask<void>::is_running() {
  std::lock_guard<std::mutex> lock(future_mutex_);
  return future_.valid() && future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

std::string StoppableTask<void>::work_step_desc() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return work_step_desc_;
}

std::string StoppableTask<void>::work_step_unit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return work_step_unit_;
}

void StoppableTask<void>::begin_step(std::size_t total, std::string_view desc,
                                     std::string_view unit) {
  std::lock_guard<std::mutex> lock(mutex_);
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
